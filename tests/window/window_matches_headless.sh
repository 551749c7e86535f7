#!/usr/bin/env bash
# The same replay gives the same trace and the same screenshot in a real
# window (under Xvfb) as headless, and the record written in the window
# replays it.
set -euo pipefail
varleto=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/script.rep" <<'REP'
varleto-replay 1
seed 606
2 1
3 -
8 U
30 UL1
31 UL
60 R1
61 R
90 -
REP
export SDL_AUDIODRIVER=dummy
"$varleto" --headless --replay "$tmp/script.rep" --ticks 200 --trace "$tmp/headless.jsonl" \
  --screenshot "150:$tmp/headless.png" 2>/dev/null
# Under AddressSanitizer the window's run leaves a small leak inside the X
# libraries that SDL loads and unloads itself (their frames show as an unknown
# module, so no suppression can name them): leak checks stay on for the
# headless runs only.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" xvfb-run -a "$varleto" --replay "$tmp/script.rep" --ticks 200 --tick-rate 0 \
  --trace "$tmp/window.jsonl" --record "$tmp/window.rep" --screenshot "150:$tmp/window.png" \
  2>/dev/null
cmp "$tmp/headless.jsonl" "$tmp/window.jsonl"
cmp "$tmp/headless.png" "$tmp/window.png"
test "$(wc -l <"$tmp/window.jsonl")" -eq 200
tail -n 1 "$tmp/window.rep" | grep -qx '201 quit'
"$varleto" --headless --replay "$tmp/window.rep" --trace "$tmp/again.jsonl" 2>/dev/null
cmp "$tmp/headless.jsonl" "$tmp/again.jsonl"
echo "window and headless runs agree"
