#!/usr/bin/env bash
# No sound device: the game says so once on standard error and in one error
# box over its window; once the box is closed (Return, as a player would) the
# window has the focus again and the game runs on in silence until Escape.
source "$(dirname "$0")/lib.sh"
start_display
SDL_AUDIODRIVER=nonexistent start_game --seed 7 --trace "$WORK/trace.jsonl"

dialog() {
  local w
  for w in $(varleto_windows); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE | grep -q DIALOG && echo "$w" && return 0
  done
  return 1
}
wait_for 10 "error box" dialog
box=$(dialog)
message='^varleto: Sound cannot be initialized: '
[ "$(grep -c "$message" "$WORK/game.err")" -eq 1 ] ||
  fail "expected one line 'varleto: Sound cannot be initialized: ...' on standard error"
[ "$(grep -ci 'sound' "$WORK/game.err")" -eq 1 ] || fail "more than one line about sound"
# The box belongs to the game's window.
w=$(game_window)
xprop -id "$box" WM_TRANSIENT_FOR | grep -qi "$w" || fail "the error box is not over the game's window"

xdotool windowfocus --sync "$box"
xdotool key Return
no_dialog() { ! dialog; }
wait_for 5 "the error box to close" no_dialog
wait_for 5 "the keyboard focus back on the game" game_has_focus
lines() { [ -s "$WORK/trace.jsonl" ] && wc -l <"$WORK/trace.jsonl" || echo 0; }
ticking() { [ "$(lines)" -gt "$1" ]; }
wait_for 5 "ticks in the trace" ticking 0
seen=$(lines)
wait_for 5 "more ticks" ticking "$seen"

escape_ends_the_game
[ "$(grep -c "$message" "$WORK/game.err")" -eq 1 ] || fail "the sound message was repeated"
echo "PASS: one line and one box for the missing sound device, then the game runs until Escape"
