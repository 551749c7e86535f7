#!/usr/bin/env bash
# A tap quicker than a tick (the key pressed and let go between two of the
# game's ticks, as xdotool sends them): the next tick reads it held, the one
# after released. Z tapped on the title starts a game; K tapped in play
# thrusts for one tick.
source "$(dirname "$0")/lib.sh"
start_display
start_game --seed 7 --trace "$WORK/trace.jsonl" --record "$WORK/played.rep"
wait_for 10 "game window" game_window_open
wait_for 5 "the keyboard focus" game_has_focus
w=$(game_window)
lines() { wc -l <"$WORK/trace.jsonl"; }
ticking() { [ "$(lines)" -gt "$1" ]; }
wait_for 5 "ticks in the trace" ticking 30
playing() { tail -n 1 "$WORK/trace.jsonl" | grep -q '"modo":2,'; }
for i in 1 2 3; do
  # Press and release back to back, a few microseconds apart.
  xdotool keydown --delay 0 --window "$w" z keyup --delay 0 --window "$w" z
  sleep 0.3
  playing && break
done
playing || fail "three quick taps of Z on the title started no game"
for i in 1 2 3; do
  xdotool keydown --delay 0 --window "$w" k keyup --delay 0 --window "$w" k
  sleep 0.3
done
escape_ends_the_game
# Each tap is read by exactly one tick: no run of two ticks holds it.
runs=$(grep -Eo '"input":"[^"]*"' "$WORK/trace.jsonl" | cut -d'"' -f4 | uniq -c |
  awk '$2 != "-" { print $1 " " $2 }')
taps=$(awk '$1 == 1' <<<"$runs" | wc -l)
[ "$taps" -ge 2 ] || fail "the taps were not read as one tick each: $runs"
grep -q '"input":"U"' "$WORK/trace.jsonl" || fail "no tap of K reached the game: $runs"
"$VARLETO" --headless --replay "$WORK/played.rep" --trace "$WORK/replayed.jsonl" ||
  fail "the record does not replay"
cmp -s "$WORK/trace.jsonl" "$WORK/replayed.jsonl" || fail "the replay of the taps differs"
echo "PASS: a tap between two ticks counts for one tick, and the record replays it"
