#!/usr/bin/env bash
# Installs, builds and runs every test: the C++ suites in a release build and in
# a sanitized one, the fuzz targets (built in the sanitized tree) within one time
# budget, and the Python tests against the module on every Python 3.10 or later
# the machine has. Prints the wall and CPU time of each stage at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# Per stage: wall seconds and the CPU seconds (user+sys) of everything it ran.
stage_names=()
stage_walls=()
stage_cpus=()
stage_name=""
times_file=$(mktemp)
children_cpu() {  # sets cpu_now: CPU hundredths of a second of every waited-for child so far
  # Run in this shell (not in $(...) or a pipe, whose fresh subshell has no children yet).
  times >"$times_file"
  read -r cpu_now < <(tail -1 "$times_file" | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] }
                                                   printf "%d\n", t * 100 }')
}
stage_end() {
  [ -n "$stage_name" ] || return 0
  stage_names+=("$stage_name")
  stage_walls+=("$(( SECONDS - stage_started ))")
  children_cpu
  stage_cpus+=("$(( (cpu_now - stage_cpu_started) / 100 ))")
  echo "-- $stage_name: ${stage_walls[-1]}s wall, ${stage_cpus[-1]}s CPU"
  stage_name=""
}
stage() {
  stage_end
  stage_name=$1
  stage_started=$SECONDS
  children_cpu
  stage_cpu_started=$cpu_now
  echo "== $1 =="
}
stage_report() {
  stage_end
  local i
  echo "-- stage times on $(nproc) cores (wall / CPU user+sys, seconds):"
  for i in "${!stage_names[@]}"; do
    printf -- '--   %6ss / %6ss  %s\n' "${stage_walls[$i]}" "${stage_cpus[$i]}" "${stage_names[$i]}"
  done
  children_cpu
  printf -- '--   %6ss / %6ss  total\n' "$SECONDS" "$(( cpu_now / 100 ))"
  if [ -n "${ccache_hits0:-}" ]; then
    local hits misses
    read -r hits misses < <(ccache_stats)
    echo "-- compiler cache: $(( hits - ccache_hits0 )) hits, $(( misses - ccache_misses0 )) compiled"
  fi
  rm -f "$times_file"
}
# The figures are shown however the run ends.
trap stage_report EXIT

stage "dependencies"
scripts/install-deps.sh --tests

# The environment's cmake and ninja build, and its python3 serves the loopback
# peers of the transport tests.
export PATH="$root/.venv/bin:$PATH"
jobs=$(nproc)
PY=$root/.venv/bin/python
export CTEST_OUTPUT_ON_FAILURE=1

# A compiler cache outside the checkout (CMake uses ccache when it finds it): CI
# runs on the same machine each time, and a later run compiles only what
# changed. Paths are hashed relative to the checkout, so the wheel's build tree
# reuses the release tree's objects and another clone of the project hits too.
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ririru-revoroze-ccache}
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
  export CCACHE_NOHASHDIR=1
  ccache_stats() { ccache --print-stats 2>/dev/null \
    | awk '$1 ~ /^(direct|preprocessed)_cache_hit$/ { h += $2 } $1 == "cache_miss" { m += $2 } END { print h + 0, m + 0 }'; }
  read -r ccache_hits0 ccache_misses0 < <(ccache_stats)
  echo "-- compiler cache: $CCACHE_DIR (at most $CCACHE_MAXSIZE)"
fi

stage "lint: formatting and clang-tidy on changed C++ files"
bash scripts/lint.sh

# The release tree builds with the wheel's compiler and flags (Release), so the
# wheel below takes the library's objects from the compiler cache. The compiler
# is named alike in both: the cache tells c++ and g++ apart.
stage "C++ tests (release)"
gnu=(-DCMAKE_C_COMPILER="$(command -v gcc)" -DCMAKE_CXX_COMPILER="$(command -v g++)")
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release "${gnu[@]}" -DRR_TESTS=ON -DRR_BENCH=ON -DRR_WERROR=ON \
  >/dev/null
cmake --build build/release -j"$jobs"
ctest --test-dir build/release -j"$jobs" --timeout 900 --output-on-failure

# One clang tree serves both: the tests run under the sanitizers, and the fuzz
# targets link the same (coverage-instrumented) library.
stage "C++ tests (AddressSanitizer + UndefinedBehaviorSanitizer, clang)"
CC=clang CXX=clang++ cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRR_TESTS=ON \
  -DRR_SANITIZE=ON -DRR_FUZZ=ON -DRR_WERROR=ON >/dev/null
cmake --build build/sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/sanitize -j"$jobs" --timeout 1800 --output-on-failure

stage "fuzz targets (libFuzzer, in parallel within one time budget)"
# However many targets there are, the stage takes about FUZZ_BUDGET seconds:
# `jobs` targets run at once, in as many waves as that takes, each target for
# the budget divided by the waves, starting from its named seeds: x_fuzz from
# fuzz/seeds/x/.
fuzz_targets=()
while read -r name; do fuzz_targets+=("build/sanitize/exchange-core/$name"); done < build/sanitize/exchange-core/fuzz_targets.txt
budget=${FUZZ_BUDGET:-180}
waves=$(( (${#fuzz_targets[@]} + jobs - 1) / jobs ))
per_target=$(( budget / waves ))
[ "$per_target" -lt 5 ] && per_target=5
echo "-- ${#fuzz_targets[@]} targets, $jobs at a time in $waves waves, ${per_target}s each"
fuzz_one() {
  local target=$1 seconds=$2 name work
  name=$(basename "$target")
  work=$(mktemp -d)
  mkdir "$work/corpus"
  [ -d "$root/exchange-core/fuzz/seeds/${name%_fuzz}" ] && cp -r "$root/exchange-core/fuzz/seeds/${name%_fuzz}"/. "$work/corpus"/
  if "$target" -max_total_time="$seconds" ${FUZZ_RUNS:+-runs="$FUZZ_RUNS"} -max_len=4096 -timeout=10 \
       -artifact_prefix="$work/" "$work/corpus" >"$work/log" 2>&1; then
    echo "-- $name: $(tail -1 "$work/log")"
    rm -rf "$work"
  else
    tail -50 "$work/log"
    echo "-- $name FAILED (input and log kept in $work)"
    return 1
  fi
}
export -f fuzz_one
export root FUZZ_RUNS
printf '%s\n' "${fuzz_targets[@]}" | xargs -P "$jobs" -I{} bash -c 'fuzz_one "$1" "$2"' _ {} "$per_target" \
  || { echo "a fuzz target found a fault"; exit 1; }

if [ -f python-module/src/module.cpp ]; then
  stage "Python wheel"
  # One abi3 wheel, with the test-hook module, serves every interpreter below.
  rm -rf build/wheelhouse
  # scikit-build-core comes from install-deps.sh; building without isolation
  # reuses the build directory instead of fetching a new toolchain each time.
  # The long option: Debian 12's pip (23.0) has no -C.
  "$PY" -m pip wheel -q --no-deps --no-build-isolation -w build/wheelhouse "${gnu[@]/#-D/--config-settings=cmake.define.}" \
    --config-settings=cmake.define.RR_PY_TESTING=ON --config-settings=cmake.define.RR_WERROR=ON .
  wheel=$(ls build/wheelhouse/*.whl)
  "$PY" -m pip install -q --force-reinstall --no-deps "$wheel"

  stage "Python tests"
  # Every Python 3.10 or later the machine has, one per minor version: the
  # project environment's first, then those on PATH, in the usual system
  # places and under pyenv. RR_EXTRA_PYTHONS (minor versions, e.g. "3.12
  # 3.13") narrows the others to those listed; empty, only the first runs.
  minor_of() { "$1" -c 'import sys; print("%d.%d" % sys.version_info[:2]) if sys.version_info >= (3, 10) else None' 2>/dev/null; }
  main_minor=$(minor_of "$PY")
  candidates=()
  for m in $(seq 10 20); do
    command -v "python3.$m" >/dev/null 2>&1 && candidates+=("$(command -v "python3.$m")")
    candidates+=("/usr/local/bin/python3.$m" "/usr/bin/python3.$m")
    candidates+=($(ls -d "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3."$m".*/bin/python3 2>/dev/null | sort -rV || true))
  done
  declare -A found=(["$main_minor"]=$PY)
  for py in "${candidates[@]}"; do
    [ -x "$py" ] || continue
    v=$(minor_of "$py") || continue
    [ "$v" != None ] && [ -n "$v" ] && [ -z "${found[$v]:-}" ] || continue
    if [ -n "${RR_EXTRA_PYTHONS+set}" ] && [[ " $RR_EXTRA_PYTHONS " != *" $v "* ]]; then continue; fi
    found[$v]=$py
  done
  others=()
  for v in $(printf '%s\n' "${!found[@]}" | sort -V); do [ "$v" = "$main_minor" ] || others+=("$v"); done
  echo "-- found: $(for v in "$main_minor" "${others[@]}"; do printf '%s (%s) ' "$v" "${found[$v]}"; done)"

  prepare_venv() {  # prints the venv's python, or a reason to skip on stderr
    local v=$1 py=$2 venv
    venv="build/pyenvs/$v"
    if [ -x "$venv/bin/python" ] && [ "$(minor_of "$venv/bin/python")" != "$v" ]; then rm -rf "$venv"; fi
    if [ ! -x "$venv/bin/python" ] && ! "$py" -m venv "$venv" >/dev/null 2>&1; then
      rm -rf "$venv"
      echo "-- python $v ($py): cannot make a venv, skipped" >&2; return 1
    fi
    if ! "$venv/bin/python" -c 'import pytest, hypothesis' 2>/dev/null \
       && ! "$venv/bin/python" -m pip install -q pytest hypothesis >/dev/null 2>&1; then
      echo "-- python $v ($py): pytest/hypothesis not installable, skipped" >&2; return 1
    fi
    # The numpy tests skip themselves where numpy cannot be had.
    "$venv/bin/python" -c 'import numpy' 2>/dev/null || "$venv/bin/python" -m pip install -q numpy >/dev/null 2>&1 \
      || echo "-- python $v: numpy not installable, its tests are skipped" >&2
    "$venv/bin/python" -m pip install -q --force-reinstall --no-deps "$wheel" >/dev/null 2>&1
    echo "$venv/bin/python"
  }
  mkdir -p build/pylogs
  rm -f build/pylogs/*
  # Suites run side by side, all at once even on two cores: they mostly wait
  # (on loopback peers and timeouts), using about half a core each. Their
  # outputs are shown one after another.
  suites=()
  run_suite() {  # name python [pytest options]
    local name=$1 vpy=$2
    shift 2
    { echo "-- python $("$vpy" -c 'import platform; print(platform.python_version())') ($vpy)"
      status=0
      "$vpy" -m pytest -q "$@" python-module/tests || status=$?
      echo "$status" >"build/pylogs/$name.rc"
    } >"build/pylogs/$name.log" 2>&1 &
    suites+=("$name")
  }
  run_suite main "$PY"
  for v in "${others[@]}"; do
    vpy=$(prepare_venv "$v" "${found[$v]}") || continue
    run_suite "$v" "$vpy" -p no:cacheprovider
  done
  wait
  failed=0
  ran=()
  for name in "${suites[@]}"; do
    cat "build/pylogs/$name.log"
    if [ "$(cat "build/pylogs/$name.rc" 2>/dev/null)" = 0 ]; then
      ran+=("$(head -1 "build/pylogs/$name.log" | sed 's/^-- python \([^ ]*\).*/\1/')")
    else
      failed=1
    fi
  done
  [ "$failed" -eq 0 ] || { echo "Python tests failed"; exit 1; }
  echo "Python tests ran on: ${ran[*]}"
fi

trap - EXIT
stage_report
echo "all tests passed"
