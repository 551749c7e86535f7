#!/usr/bin/env bash
# cmake --install puts the C library, its header, its pkg-config file and
# the Python module where their users find them: a program in C builds with
# `pkg-config --cflags --libs varleto-agents` alone and plays a game whose
# replay the program plays back to the same tick; Debian's python3 imports
# the installed module and plays.
# Usage: install_agents.sh BUILD_DIR PYTHON VARLETO_BINARY
set -euo pipefail
build=$1 python=$2 binary=$3
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
prefix=$scratch/prefix
for component in agents_dev python; do
  cmake --install "$build" --prefix "$prefix" --component "$component" >"$scratch/install.log" \
    || { cat "$scratch/install.log" >&2; fail "cmake --install --component $component failed"; }
done
pc=$(find "$prefix" -name varleto-agents.pc)
[ -n "$pc" ] || fail "no varleto-agents.pc under $prefix"
export PKG_CONFIG_PATH=$(dirname "$pc")
flags=$(pkg-config --cflags --libs varleto-agents) || fail "pkg-config does not take varleto-agents.pc"
cc -std=c99 -Wall -Wextra -Werror -o "$scratch/c_client" "$here/c_client.c" $flags \
  || fail "a C program does not build with: $flags"
read -r score ticks < <("$scratch/c_client" "$scratch/game.rep") || fail "the C program failed"
played=$("$binary" --headless --replay "$scratch/game.rep" --trace - | wc -l)
[ "$played" -eq "$ticks" ] || fail "the replay plays $played ticks, the game had $ticks"
site=$(find "$prefix" -type d -name dist-packages)
PYTHONPATH=$site "$python" - "$site" <<'PY' || fail "the installed module does not play"
import sys
import varleto
assert varleto.__file__.startswith(sys.argv[1]), varleto.__file__
env = varleto.Env(seed=2)
env.reset()
for _ in range(100):
    env.step(varleto.FIRE)
PY
echo "installed: a C game of $ticks ticks (score $score) and the module from $site"
