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
echo "   (a first build compiles the whole library: about 4 to 5 minutes on 8 cores, longer on fewer)"
# pip is quiet while it builds; a line every 30 s shows the build is still going.
started=$SECONDS
( while sleep 30; do echo "   ... still building ($(( SECONDS - started )) s)"; done ) &
ticker=$!
trap 'kill "$ticker" 2>/dev/null || true' EXIT
.venv/bin/python -m pip install -q --force-reinstall --no-deps --no-build-isolation .
kill "$ticker" 2>/dev/null || true
echo "   built in $(( SECONDS - started )) s"
echo "== examples/paper_trading.py =="
.venv/bin/python examples/paper_trading.py
