#!/usr/bin/env bash
# Installs, builds and runs every test: the C++ suites in a normal and in a
# sanitized build, the fuzz targets within one time budget, and the Python
# tests against the module installed into the project's environment (.venv).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/install-deps.sh --tests

# The environment's cmake and ninja build, and its python3 serves the loopback
# peers of the transport tests.
export PATH="$root/.venv/bin:$PATH"
jobs=$(nproc)
PY=$root/.venv/bin/python
export CTEST_OUTPUT_ON_FAILURE=1

echo "== lint: formatting and clang-tidy on changed C++ files =="
bash scripts/lint.sh

echo "== C++ tests (release) =="
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRR_TESTS=ON -DRR_BENCH=ON -DRR_WERROR=ON >/dev/null
cmake --build build/release -j"$jobs"
ctest --test-dir build/release -j"$jobs" --timeout 900 --output-on-failure

echo "== C++ tests (AddressSanitizer + UndefinedBehaviorSanitizer) =="
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRR_TESTS=ON -DRR_SANITIZE=ON -DRR_WERROR=ON >/dev/null
cmake --build build/asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/asan -j"$jobs" --timeout 1800 --output-on-failure

echo "== fuzz targets (libFuzzer, in parallel within one time budget) =="
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRR_TESTS=OFF -DRR_FUZZ=ON -DRR_WERROR=ON >/dev/null
cmake --build build/fuzz -j"$jobs"
# However many targets there are, the stage takes about FUZZ_BUDGET seconds:
# `jobs` targets run at once, in as many waves as that takes, each target for
# the budget divided by the waves, starting from its named seeds: x_fuzz from
# fuzz/seeds/x/.
fuzz_targets=()
while read -r name; do fuzz_targets+=("build/fuzz/exchange-core/$name"); done < build/fuzz/exchange-core/fuzz_targets.txt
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
fuzz_started=$SECONDS
printf '%s\n' "${fuzz_targets[@]}" | xargs -P "$jobs" -I{} bash -c 'fuzz_one "$1" "$2"' _ {} "$per_target" \
  || { echo "a fuzz target found a fault"; exit 1; }
echo "-- fuzz stage: $(( SECONDS - fuzz_started ))s"

if [ -f python-module/src/module.cpp ]; then
  echo "== Python tests =="
  # One abi3 wheel, with the test-hook module, serves every interpreter below.
  rm -rf build/wheelhouse
  # scikit-build-core comes from install-deps.sh; building without isolation
  # reuses the build directory instead of fetching a new toolchain each time.
  # The long option: Debian 12's pip (23.0) has no -C.
  "$PY" -m pip wheel -q --no-deps --no-build-isolation -w build/wheelhouse --config-settings=cmake.define.RR_PY_TESTING=ON --config-settings=cmake.define.RR_WERROR=ON .
  wheel=$(ls build/wheelhouse/*.whl)
  "$PY" -m pip install -q --force-reinstall --no-deps "$wheel"
  # Every interpreter gets its own venv and runs the suite at the same time as
  # the others; their outputs are shown one after another.
  prepare_venv() {  # prints the venv's python, or a reason to skip on stderr
    local v=$1 py venv
    py=$(ls -d "${PYENV_ROOT:-$HOME/.pyenv}"/versions/"$v".*/bin/python3 2>/dev/null | sort -V | tail -1 || true)
    if [ -z "$py" ]; then echo "-- python $v: not installed, skipped" >&2; return 1; fi
    venv="build/pyenvs/$v"
    if [ ! -x "$venv/bin/python" ] && ! "$py" -m venv "$venv" >/dev/null 2>&1; then
      echo "-- python $v: cannot make a venv, skipped" >&2; return 1
    fi
    if ! "$venv/bin/python" -c 'import pytest, hypothesis' 2>/dev/null \
       && ! "$venv/bin/python" -m pip install -q pytest hypothesis >/dev/null 2>&1; then
      echo "-- python $v: pytest/hypothesis not installable, skipped" >&2; return 1
    fi
    # The numpy tests skip themselves where numpy cannot be had.
    "$venv/bin/python" -c 'import numpy' 2>/dev/null || "$venv/bin/python" -m pip install -q numpy >/dev/null 2>&1 \
      || echo "-- python $v: numpy not installable, its tests are skipped" >&2
    "$venv/bin/python" -m pip install -q --force-reinstall --no-deps "$wheel" >/dev/null 2>&1
    echo "$venv/bin/python"
  }
  mkdir -p build/pylogs
  rm -f build/pylogs/*
  pids=()
  logs=()
  "$PY" -m pytest -q python-module/tests >build/pylogs/main.log 2>&1 &
  pids+=($!)
  logs+=(build/pylogs/main.log)
  for v in ${RR_EXTRA_PYTHONS-3.10 3.12 3.13}; do
    vpy=$(prepare_venv "$v") || continue
    log="build/pylogs/$v.log"
    { echo "-- python $("$vpy" -c 'import platform; print(platform.python_version())')"
      "$vpy" -m pytest -q -p no:cacheprovider python-module/tests; } >"$log" 2>&1 &
    pids+=($!)
    logs+=("$log")
  done
  failed=0
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then failed=1; fi
    cat "${logs[$i]}"
  done
  [ "$failed" -eq 0 ] || { echo "Python tests failed"; exit 1; }
  ran=("$("$PY" -c 'import platform; print(platform.python_version())')")
  for v in ${RR_EXTRA_PYTHONS-3.10 3.12 3.13}; do
    [ -f "build/pylogs/$v.log" ] && ran+=("$(head -1 "build/pylogs/$v.log" | sed 's/^-- python //')")
  done
  echo "Python tests ran on: ${ran[*]}"
fi
echo "all tests passed"
