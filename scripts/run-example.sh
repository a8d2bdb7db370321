#!/usr/bin/env bash
# Installs what is missing, builds and installs the extension module, and runs
# the offline paper-trading example (a paper account, then a replayed tape).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

PY=${PYTHON:-python3}
echo "== building and installing _ririru_revoroze =="
"$PY" -m pip install -q --force-reinstall --no-deps --no-build-isolation .
echo "== examples/paper_trading.py =="
"$PY" examples/paper_trading.py
