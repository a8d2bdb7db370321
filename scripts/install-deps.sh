#!/usr/bin/env bash
# Installs what a fresh Debian machine needs to build and test the project.
# Idempotent: does nothing when everything is present.
set -euo pipefail

APT_PACKAGES=(
  build-essential ninja-build pkg-config ca-certificates
  libcurl4-openssl-dev libboost1.81-dev libssl-dev zlib1g-dev
  libsimdjson-dev libfmt-dev libgtest-dev
  clang libclang-rt-14-dev clang-format clang-tidy
)
PY_PACKAGES=(pytest hypothesis numpy websockets aiohttp trustme scikit-build-core cmake ninja)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

PY=${PYTHON:-python3}
need_py=()
for p in "${PY_PACKAGES[@]}"; do
  mod=${p//-/_}
  case "$p" in scikit-build-core) mod=scikit_build_core ;; esac
  "$PY" -c "import importlib.util,sys; sys.exit(importlib.util.find_spec('$mod') is None)" 2>/dev/null || need_py+=("$p")
done
if ((${#need_py[@]})); then
  echo "installing python packages: ${need_py[*]}"
  "$PY" -m pip install -q "${need_py[@]}"
fi
