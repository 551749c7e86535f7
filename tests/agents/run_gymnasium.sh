#!/usr/bin/env bash
# The module's tests inside Gymnasium: a virtual environment of the test's
# own (made again only when the pins change), Gymnasium installed into it
# from PyPI at the pinned versions, the built module on PYTHONPATH.
# Usage: run_gymnasium.sh PYTHON VENV_DIR MODULE_DIR
set -euo pipefail
python=$1 venv=$2 module=$3
here=$(cd "$(dirname "$0")" && pwd)
pins="$here/gymnasium-requirements.txt"
if ! cmp -s "$pins" "$venv/pins.txt" 2>/dev/null; then
  rm -rf "$venv"
  "$python" -m venv "$venv"
  "$venv/bin/python" -m pip install --quiet --disable-pip-version-check --no-deps -r "$pins"
  cp "$pins" "$venv/pins.txt"
fi
PYTHONPATH="$module" exec "$venv/bin/python" "$here/test_gymnasium.py" -v
