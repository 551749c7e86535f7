#!/usr/bin/env bash
# The module installed as Python packages are: `pip install ".[gymnasium]"`
# from the source tree into a fresh virtual environment builds and installs
# it, and the Gymnasium tests pass against what was installed; `pip wheel .`
# makes a wheel that installs into another fresh environment and plays, its
# replay verified by the program. Every package from PyPI is pinned
# (pip-constraints.txt, build requirements too).
# Usage: pip_install.sh PYTHON SOURCE_DIR VARLETO_BINARY
set -euo pipefail
python=$1 source=$2 binary=$3
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export PIP_CONSTRAINT="$here/pip-constraints.txt" PIP_DISABLE_PIP_VERSION_CHECK=1
fail() { echo "FAIL: $*" >&2; exit 1; }

"$python" -m venv "$scratch/installed"
"$scratch/installed/bin/python" -m pip install --quiet "$source[gymnasium]" \
  >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log" >&2; fail "pip install $source failed"; }
# From outside the tree: the package found is the one installed.
(cd "$scratch" && "$scratch/installed/bin/python" "$here/test_gymnasium.py") \
  || fail "the Gymnasium tests failed against the installed package"

"$python" -m venv "$scratch/wheel"
"$scratch/wheel/bin/python" -m pip wheel --quiet --no-deps -w "$scratch/dist" "$source" \
  >"$scratch/wheel.log" 2>&1 || { cat "$scratch/wheel.log" >&2; fail "pip wheel $source failed"; }
wheels=("$scratch"/dist/varleto-*.whl)
[ -f "${wheels[0]}" ] || fail "pip wheel made no varleto wheel"
"$scratch/wheel/bin/python" -m pip install --quiet "${wheels[0]}" >"$scratch/whl.log" 2>&1 \
  || { cat "$scratch/whl.log" >&2; fail "the wheel does not install"; }
cd "$scratch"
"$scratch/wheel/bin/python" - "$binary" <<'PY'
import subprocess, sys
import varleto
env = varleto.Env(seed=11, frames="grey", frame_size=(84, 84))
obs, info = env.reset()
terminated = truncated = False
t = 0
while not (terminated or truncated):
    obs, reward, terminated, truncated, info = env.step(varleto.FIRE | varleto.RIGHT if t % 2 else 0)
    t += 1
assert obs["frame"].shape == (84, 84), obs["frame"].shape
env.save_replay("game.rep")
trace = subprocess.run([sys.argv[1], "--headless", "--replay", "game.rep", "--trace", "-"],
                       capture_output=True, check=True).stdout.splitlines()
assert len(trace) == info["tick"], (len(trace), info["tick"])
print("the wheel plays: score", info["score"], "in", info["tick"], "ticks")
PY
