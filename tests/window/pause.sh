#!/usr/bin/env bash
# Pause: P (and the Pause key) stops the game as a lost focus does: no tick
# runs, the frame is shown dimmed, and the game goes on where it was at the
# next press. A game recorded across pauses replays to the same trace.
source "$(dirname "$0")/lib.sh"
require_tools import convert
start_display
start_game --seed 7 --trace "$WORK/trace.jsonl" --record "$WORK/played.rep"
wait_for 10 "game window" game_window_open
wait_for 5 "the keyboard focus" game_has_focus
lines() { wc -l <"$WORK/trace.jsonl"; }
ticking() { [ "$(lines)" -gt "$1" ]; }
brightness() { convert "$1" -colorspace Gray -format '%[fx:mean]' info:; }
w=$(game_window)
wait_for 5 "ticks in the trace" ticking 30
xdotool key --window "$w" z
wait_for 5 "ticks after the start" ticking 60

for key in p Pause; do
  xdotool key --window "$w" "$key"
  sleep 0.5
  before=$(lines)
  capture_window "$WORK/paused.png"
  sleep 1
  after=$(lines)
  [ "$before" -eq "$after" ] || fail "$key: the game ticked while paused ($before, then $after lines)"
  kill -0 "$GAME_PID" || fail "$key: the game ended while paused"
  xdotool key --window "$w" "$key"
  wait_for 5 "ticks after $key again" ticking "$after"
  capture_window "$WORK/playing.png"
  dim=$(brightness "$WORK/paused.png")
  lit=$(brightness "$WORK/playing.png")
  awk -v d="$dim" -v l="$lit" 'BEGIN { exit !(d > 0 && d < 0.7 * l) }' ||
    fail "$key: the paused frame is not dimmed (mean $dim paused, $lit playing)"
done
escape_ends_the_game

# The pauses are not in the record: it replays to the window's own trace.
"$VARLETO" --headless --replay "$WORK/played.rep" --trace "$WORK/replayed.jsonl" ||
  fail "the record of a paused game does not replay"
cmp -s "$WORK/trace.jsonl" "$WORK/replayed.jsonl" ||
  fail "the replay of a paused game differs from the game"
echo "PASS: P and Pause stop the game, dimmed, and it goes on unchanged"
