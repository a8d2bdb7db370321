#!/usr/bin/env bash
# Installs what a fresh Debian 12 (or Ubuntu 24.04) machine needs to build the
# project, then makes the project's own Python environment, .venv in the
# checkout, and installs into it what building needs; with --tests, also what
# the tests need. Nothing is installed into the system's Python. Runs as root
# or as a user with sudo; does nothing when everything is present.
#
# PYTHON picks the interpreter the environment is made from (python3 when unset).
set -euo pipefail
cd "$(dirname "$0")/.."

tests=0
case "${1:-}" in
  --tests) tests=1 ;;
  "") ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
lists_fresh=0
refresh_lists() {
  ((lists_fresh)) && return 0
  $SUDO apt-get update -q
  lists_fresh=1
}
# Sets `picked` to the first of the given packages that is installed, else to
# the first the package lists know.
pick() {
  local p
  for p in "$@"; do installed "$p" && { picked=$p; return; }; done
  refresh_lists
  for p in "$@"; do apt-cache show "$p" >/dev/null 2>&1 && { picked=$p; return; }; done
  picked=$1
}
apt_install() {
  local missing=() p
  for p in "$@"; do installed "$p" || missing+=("$p"); done
  ((${#missing[@]})) || return 0
  echo "installing: ${missing[*]}"
  refresh_lists
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Debian 12 has Boost 1.81; later releases carry a newer one only.
pick libboost1.81-dev libboost-dev
# ccache: the builds share compiled objects through a compiler cache kept
# outside the checkout (see scripts/test.sh).
build_packages=(
  build-essential ninja-build pkg-config ca-certificates ccache
  libcurl4-openssl-dev "$picked" libssl-dev zlib1g-dev
  libsimdjson-dev libfmt-dev
)
# lld links the sanitized tree's executables (the suites, every fuzz target).
test_packages=(libgtest-dev clang clang-format clang-tidy lld)
packages=("${build_packages[@]}")
((tests)) && packages+=("${test_packages[@]}")

PY=${PYTHON:-python3}
if ! command -v "$PY" >/dev/null 2>&1; then
  packages+=(python3)
  PY=python3
fi
apt_install "${packages[@]}"

if ((tests)); then
  # The fuzz targets link clang's own runtime, which comes with clang's version.
  clang_major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -1)
  apt_install "libclang-rt-${clang_major}-dev"
fi

# The system's interpreter (Debian's, externally managed) makes environments
# and builds extensions only with its venv and dev packages.
py_packages=()
"$PY" -c 'import ensurepip, venv' >/dev/null 2>&1 || py_packages+=(python3-venv)
"$PY" -c 'import os, sysconfig; raise SystemExit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' \
  || py_packages+=(python3-dev)
((${#py_packages[@]})) && apt_install "${py_packages[@]}"

venv=.venv
if [ ! -x "$venv/bin/python" ] || ! "$venv/bin/python" -c 'import sys' >/dev/null 2>&1; then
  echo "making the project's Python environment in $venv"
  rm -rf "$venv"
  "$PY" -m venv "$venv"
fi

# CMake comes from PyPI: the build needs 3.26 or later, newer than Debian 12's.
need=(scikit-build-core cmake ninja)
((tests)) && need+=(pytest hypothesis numpy websockets aiohttp trustme)
missing=()
for p in "${need[@]}"; do
  mod=${p//-/_}
  "$venv/bin/python" -c "import importlib.util, sys; sys.exit(importlib.util.find_spec('$mod') is None)" 2>/dev/null \
    || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing into $venv: ${missing[*]}"
  "$venv/bin/python" -m pip install -q "${missing[@]}"
fi
