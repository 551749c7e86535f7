#!/usr/bin/env bash
# Focus: while another window has the keyboard focus no tick runs and the
# game stands still; when the game's window gets it back, the game goes on
# from where it was, one tick after the other.
source "$(dirname "$0")/lib.sh"
start_display
start_game --seed 7 --trace "$WORK/trace.jsonl"
wait_for 10 "game window" game_window_open
wait_for 5 "the keyboard focus" game_has_focus
lines() { wc -l <"$WORK/trace.jsonl"; }
ticking() { [ "$(lines)" -gt "$1" ]; }
wait_for 5 "ticks in the trace" ticking 0

# The focus goes elsewhere (here: to the root window).
w=$(game_window)
root=$(xwininfo -root | awk '/Window id/ { print $4 }')
xdotool windowfocus --sync "$root"
sleep 0.5
before=$(lines)
sleep 1.5
after=$(lines)
[ "$before" -eq "$after" ] || fail "the game ticked without the focus ($before, then $after trace lines)"
kill -0 "$GAME_PID" || fail "the game ended without the focus"

xdotool windowfocus --sync "$w"
wait_for 5 "ticks after the focus came back" ticking "$after"
escape_ends_the_game

# No tick was skipped or repeated across the pause.
ticks=$(grep -Eo '^\{"tick":[0-9]+' "$WORK/trace.jsonl" | grep -Eo '[0-9]+$')
n=$(wc -l <<<"$ticks")
[ "$(head -n 1 <<<"$ticks")" -eq 1 ] && [ "$(tail -n 1 <<<"$ticks")" -eq "$n" ] ||
  fail "the ticks are not 1 to $n in order"
echo "PASS: no tick without the focus, and the game goes on when it comes back"
