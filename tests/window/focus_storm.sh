#!/usr/bin/env bash
# The focus taken away and given back twenty times in a row, quickly, by a
# second window (an xmessage box): the game is still running afterwards, has
# the focus, and ticks on from where it was, no tick skipped or repeated.
source "$(dirname "$0")/lib.sh"
command -v xmessage >/dev/null || fail "xmessage is missing: install the Debian package x11-utils"
OTHER_PID=
trap '[ -n "$OTHER_PID" ] && kill "$OTHER_PID" 2>/dev/null; cleanup' EXIT

start_display
xmessage -geometry +0+0 "another window" >/dev/null 2>&1 &
OTHER_PID=$!
other_window() { xwininfo -root -children | awk '/^ +0x[0-9a-f]+ "xmessage"/ { print $1; exit }'; }
other_open() { [ -n "$(other_window)" ]; }
wait_for 10 "the other window" other_open
other=$(other_window)

start_game --seed 7 --trace "$WORK/trace.jsonl"
wait_for 10 "game window" game_window_open
wait_for 5 "the keyboard focus" game_has_focus
lines() { [ -s "$WORK/trace.jsonl" ] && wc -l <"$WORK/trace.jsonl" || echo 0; }
ticking() { [ "$(lines)" -gt "$1" ]; }
wait_for 5 "ticks in the trace" ticking 0

w=$(game_window)
for i in $(seq 20); do
  xdotool windowfocus --sync "$other"
  sleep 0.02
  xdotool windowfocus --sync "$w"
  sleep 0.02
done
kill -0 "$GAME_PID" 2>/dev/null || fail "the game ended while the focus came and went"
wait_for 5 "the keyboard focus on the game" game_has_focus
seen=$(lines)
wait_for 5 "ticks after the last focus change" ticking "$seen"
seen=$(lines)
wait_for 5 "more ticks" ticking "$seen"
escape_ends_the_game

ticks=$(grep -Eo '^\{"tick":[0-9]+' "$WORK/trace.jsonl" | grep -Eo '[0-9]+$')
n=$(wc -l <<<"$ticks")
[ "$(head -n 1 <<<"$ticks")" -eq 1 ] && [ "$(tail -n 1 <<<"$ticks")" -eq "$n" ] &&
  [ "$(sort -n -u <<<"$ticks" | wc -l)" -eq "$n" ] || fail "the ticks are not 1 to $n in order"
[ ! -s "$WORK/game.err" ] || fail "the game said something on standard error"
echo "PASS: twenty quick focus changes, then the game ticks on (ticks 1 to $n)"
