#!/usr/bin/env bash
# The Windows build's outputs under Wine, spelled as Windows spells them:
# two spellings of one file (case, the short name, a "\\?\" path, "\" for
# "/", a hard or symbolic link) are one file, refused with status 2 before anything
# is written and truncating nothing; NUL is no file and may be named twice;
# Unicode names work both ways; a missing DLL is reported, not hidden; a
# pipe closed early by its reader ends the run as on Linux.
source "$(dirname "$0")/wine_env.sh"
NATIVE=${1:?usage: $0 NATIVE_VARLETO}
work=$(mktemp -d "${TMPDIR:-/tmp}/varleto-wine-outputs.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
run() { "$WINE" "$EXE" "$@"; }
# The Windows path of a file here (Wine shows the Unix root as drive Z:).
winpath() { printf 'Z:%s\n' "$(realpath "$1" | tr / '\\')"; }

echo keep >kept-record.rep
long=a-rather-long-name-for-a-trace.jsonl
echo keep >"$long"
ln kept-record.rep linked.rep
ln -s kept-record.rep soft.rep
short=$("$WINE" "$HELPER" short "$long" | tr -d '\r')
[ -n "$short" ] && [ "$short" != "$long" ] || fail "no short name for $long (got \"$short\")"
cases=(
  "--record kept-record.rep --trace KEPT-RECORD.REP"
  "--record kept-record.rep --trace \\\\?\\$(winpath kept-record.rep)"
  "--record .\\kept-record.rep --trace ./kept-record.rep"
  "--record kept-record.rep --trace linked.rep"
  "--record soft.rep --trace kept-record.rep"
  "--record $long --trace $short"
)
for c in "${cases[@]}"; do
  set +e
  # shellcheck disable=SC2086 # the words of the case
  run --headless --ticks 5 $c >out 2>err
  status=$?
  set -e
  [ "$status" -eq 2 ] || fail "$c: status $status, expected 2 (one file): $(cat err)"
  [ "$(wc -l <err)" -eq 1 ] && grep -q '^varleto: ' err || fail "$c: not one message: $(cat err)"
  [ "$(cat kept-record.rep)" = keep ] && [ "$(cat "$long")" = keep ] ||
    fail "$c: a refused run changed a file"
  [ ! -s out ] || fail "$c: wrote to standard output"
done
# Standard output's reader going away (a pipe closed early, as head closes
# it): the run ends quietly, with the status a shell shows for Linux's
# SIGPIPE (a run long enough to outlast any pipe's buffer on both).
for ticks in 100000; do
  set +e
  "$WINE" "$EXE" --headless --seed 3 --ticks "$ticks" --trace - 2>err | head -c 100 >/dev/null
  status=${PIPESTATUS[0]}
  "$NATIVE" --headless --seed 3 --ticks "$ticks" --trace - 2>native.err | head -c 100 >/dev/null
  native=${PIPESTATUS[0]}
  set -e
  [ "$status" -eq "$native" ] && [ ! -s err ] ||
    fail "the trace into a pipe closed early ($ticks ticks): status $status, said $(cat err); Linux: status $native"
done

# The record into the replay being played, by another spelling.
printf 'varleto-replay 1\nseed 3\n1 -\n20 quit\n' >game.rep
set +e
run --headless --replay game.rep --record GAME.REP 2>err
status=$?
set -e
[ "$status" -eq 2 ] && grep -q 'replay' err || fail "--record GAME.REP over game.rep: status $status, $(cat err)"

# The trace to standard output, redirected into the record's file.
set +e
run --headless --ticks 3 --record r.rep --trace - >r.rep 2>err
status=$?
set -e
[ "$status" -eq 2 ] || fail "--record r.rep with the trace redirected into it: status $status"

# The same through Windows' own handles: a Command Prompt's redirections
# (cmd holds the file open, unshared, while the program runs). The trace
# and messages are Linux's bytes ("\n" alone ends a line).
cp "$EXE" "$(dirname "$EXE")"/*.dll .
for redirect in '>' '>>'; do
  echo keep >c.rep
  set +e
  "$WINE" cmd /c "varleto.exe --headless --ticks 3 --record c.rep --trace - $redirect c.rep" 2>err
  status=$?
  set -e
  [ "$status" -eq 2 ] && grep -q 'is also standard output' err ||
    fail "cmd: --record c.rep with the trace $redirect c.rep: status $status, $(cat err)"
done
"$WINE" cmd /c 'varleto.exe --headless --seed 5 --ticks 300 --trace - > cmd.jsonl' ||
  fail "cmd: the trace into a file failed"
"$NATIVE" --headless --seed 5 --ticks 300 --trace - | cmp -s - cmd.jsonl ||
  fail "cmd: the trace written through cmd's redirection differs from Linux's"
set +e
"$WINE" cmd /c 'varleto.exe --bogus 2> cmd.err'
status=$?
set -e
[ "$status" -eq 2 ] && [ "$(cat cmd.err)" = "$("$NATIVE" --bogus 2>&1)" ] ||
  fail "cmd: a bad option: status $status, $(od -c cmd.err | head -n 3)"

# NUL is no file: named twice, the run goes on.
run --headless --ticks 30 --record NUL --trace nul >out 2>err || fail "NUL twice: $(cat err)"
[ ! -s err ] || fail "NUL twice said: $(cat err)"

# Unicode names, in folders and files, as arguments and as the replay.
mkdir -p "ação"
cp game.rep "ação/partida-ñ.rep"
run --headless --replay "ação/partida-ñ.rep" --trace "ação/traço-日本.jsonl" \
  --screenshot "10:ação/tela-ü.png" --record "ação/gravação.rep" 2>err || fail "Unicode names: $(cat err)"
[ -s "ação/traço-日本.jsonl" ] && [ -s "ação/tela-ü.png" ] && [ -s "ação/gravação.rep" ] ||
  fail "Unicode names: the files are not there: $(ls ação)"
[ "$(wc -l <"ação/traço-日本.jsonl")" -eq 19 ] || fail "Unicode names: the trace is not 19 ticks"
set +e
run --headless --replay "não-há.rep" 2>err
status=$?
set -e
[ "$status" -eq 2 ] && grep -qF 'varleto: cannot open replay não-há.rep: No such file or directory' err ||
  fail "a missing replay with a Unicode name: status $status, $(cat err)"

# The program alone, without SDL's DLLs beside it (nor in the current
# folder): Windows' loader refuses it, and Wine says so.
mkdir alone
cp "$EXE" alone/
set +e
(cd alone && "$WINE" ./varleto.exe --version >out 2>err)
status=$?
set -e
[ "$status" -ne 0 ] || fail "varleto.exe ran without SDL2.dll"
grep -q 'SDL2.dll' alone/err || fail "the missing SDL2.dll was not reported: $(cat alone/err)"
# Every run above checked its folders by making a file there and removing
# it: none is left.
left=$(find . -name '.varleto-probe-*')
[ -z "$left" ] || fail "the folder checks left $left"
echo "PASS: one file by any Windows spelling is refused, NUL is exempt, Unicode names work, a closed pipe ends the run as on Linux"
