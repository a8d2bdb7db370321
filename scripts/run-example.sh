#!/usr/bin/env bash
# Installs what is missing, builds the extension module into the project's
# Python environment (.venv in the checkout) and runs the offline
# paper-trading example (a paper account, then a replayed tape).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# cmake and ninja of the environment build the module.
export PATH="$PWD/.venv/bin:$PATH"
echo "== building and installing _ririru_revoroze into .venv =="
.venv/bin/python -m pip install -q --force-reinstall --no-deps --no-build-isolation .
echo "== examples/paper_trading.py =="
.venv/bin/python examples/paper_trading.py
