#!/usr/bin/env bash
# Formatting and clang-tidy over the C++ files changed since a base commit:
# RR_LINT_BASE when set (a branch point, or the first commit for the whole
# tree), else the commit before HEAD (its first parent, so a merge counts
# everything it brings). Needs a configured build tree with
# compile_commands.json: build/lint, made here when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

base=${RR_LINT_BASE:-HEAD~1}
git rev-parse -q --verify "$base^{commit}" >/dev/null || base=$(git rev-list --max-parents=0 HEAD | tail -1)
mapfile -t changed < <({ git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.hpp' '*.h'; \
                        git ls-files --others --exclude-standard -- '*.cpp' '*.hpp' '*.h'; } | sort -u)
if ((${#changed[@]} == 0)); then
  echo "-- lint: no C++ file changed since $base"
  exit 0
fi
echo "-- lint: ${#changed[@]} C++ files changed since $(git rev-parse --short "$base")"

unformatted=()
for f in "${changed[@]}"; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if ((${#unformatted[@]})); then
  printf 'not formatted (run clang-format -i on them):\n'; printf '  %s\n' "${unformatted[@]}"
  exit 1
fi

# Configured every time (quick when nothing changed), so that the compile commands follow the build files.
# Without the test targets' precompiled headers, each file is checked as written, with only its own includes.
cmake -S . -B build/lint -G Ninja -DRR_TESTS=ON -DRR_BENCH=ON -DRR_PYTHON=ON -DRR_PY_TESTING=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON >/dev/null
sources=()
for f in "${changed[@]}"; do [[ $f == *.cpp ]] && sources+=("$f"); done
((${#sources[@]})) || { echo "-- lint: only headers changed; formatting checked"; exit 0; }
report=$(mktemp)
status=0
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -n 2 \
  clang-tidy -p build/lint --quiet --extra-arg=-Wno-unknown-warning-option >"$report" 2>/dev/null || status=$?
if [ "$status" -ne 0 ] || grep -q -E '(error|warning):' "$report"; then
  cat "$report"; rm -f "$report"
  echo "clang-tidy found faults"
  exit 1
fi
rm -f "$report"
echo "-- lint: formatting and clang-tidy clean"
