#!/usr/bin/env bash
# Installs, builds and runs every test: the C++ suites in a normal and in a
# sanitized build, the fuzz targets for a bounded number of runs, and the
# Python tests against the installed module.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/install-deps.sh

jobs=$(nproc)
PY=${PYTHON:-python3}
export CTEST_OUTPUT_ON_FAILURE=1

echo "== C++ tests (release) =="
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRR_TESTS=ON -DRR_BENCH=ON >/dev/null
cmake --build build/release -j"$jobs"
ctest --test-dir build/release -j2 --timeout 900

echo "== C++ tests (AddressSanitizer + UndefinedBehaviorSanitizer) =="
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRR_TESTS=ON -DRR_SANITIZE=ON >/dev/null
cmake --build build/asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/asan -j2 --timeout 1800

echo "== fuzz targets (libFuzzer, bounded runs) =="
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRR_TESTS=OFF -DRR_FUZZ=ON >/dev/null
cmake --build build/fuzz -j"$jobs"
for target in build/fuzz/exchange-core/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$root/exchange-core/fuzz/corpus/${name%_fuzz}"
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  echo "-- $name"
  "$target" -runs="${FUZZ_RUNS:-200000}" -max_total_time="${FUZZ_SECONDS:-60}" -max_len=4096 -timeout=10 "$work" 2>"$work.log" \
    || { tail -50 "$work.log"; echo "fuzz target $name failed"; exit 1; }
  tail -1 "$work.log"
  rm -rf "$work" "$work.log"
done

if [ -f python-module/src/module.cpp ]; then
  echo "== Python tests =="
  # One abi3 wheel, with the test-hook module, serves every interpreter below.
  rm -rf build/wheelhouse
  # scikit-build-core comes from install-deps.sh; building without isolation
  # reuses the build directory instead of fetching a new toolchain each time.
  "$PY" -m pip wheel -q --no-deps --no-build-isolation -w build/wheelhouse -C cmake.define.RR_PY_TESTING=ON .
  wheel=$(ls build/wheelhouse/*.whl)
  "$PY" -m pip install -q --force-reinstall --no-deps "$wheel"
  set +e
  "$PY" -m pytest -q python-module/tests
  rc=$?
  set -e
  [ "$rc" -eq 0 ] || exit "$rc"

  echo "== Python tests on the other interpreters (same wheel) =="
  ran=("$("$PY" -c 'import platform; print(platform.python_version())')")
  for v in ${RR_EXTRA_PYTHONS-3.10 3.12 3.13}; do
    py=$(ls -d "${PYENV_ROOT:-$HOME/.pyenv}"/versions/"$v".*/bin/python3 2>/dev/null | sort -V | tail -1 || true)
    if [ -z "$py" ]; then echo "-- python $v: not installed, skipped"; continue; fi
    venv="build/pyenvs/$v"
    if [ ! -x "$venv/bin/python" ] && ! "$py" -m venv "$venv" >/dev/null 2>&1; then
      echo "-- python $v: cannot make a venv, skipped"; continue
    fi
    if ! "$venv/bin/python" -c 'import pytest, hypothesis' 2>/dev/null \
       && ! "$venv/bin/python" -m pip install -q pytest hypothesis >/dev/null 2>&1; then
      echo "-- python $v: pytest/hypothesis not installable, skipped"; continue
    fi
    # The numpy tests skip themselves where numpy cannot be had.
    "$venv/bin/python" -c 'import numpy' 2>/dev/null || "$venv/bin/python" -m pip install -q numpy >/dev/null 2>&1 \
      || echo "-- python $v: numpy not installable, its tests are skipped"
    "$venv/bin/python" -m pip install -q --force-reinstall --no-deps "$wheel" >/dev/null 2>&1
    version=$("$venv/bin/python" -c 'import platform; print(platform.python_version())')
    echo "-- python $version"
    "$venv/bin/python" -m pytest -q -p no:cacheprovider python-module/tests
    ran+=("$version")
  done
  echo "Python tests ran on: ${ran[*]}"
fi
echo "all tests passed"
