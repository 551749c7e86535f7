#!/usr/bin/env bash
# No sound device: the game says so once on standard error and plays on at
# once, in silence, with nothing that waits for the player (no box; the
# window keeps the focus, the ticks go on) until Escape. Started with --mute
# it opens no device at all, so says nothing, until S unmutes it.
source "$(dirname "$0")/lib.sh"
start_display
message='^varleto: Sound cannot be initialized: '
dialog() {
  local w
  for w in $(varleto_windows); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE | grep -q DIALOG && echo "$w" && return 0
  done
  return 1
}
lines() { [ -s "$WORK/trace.jsonl" ] && wc -l <"$WORK/trace.jsonl" || echo 0; }
ticking() { [ "$(lines)" -gt "$1" ]; }
# The game runs: its window has the focus, no box is there, and the trace
# grows (a box would hold the game before its first tick).
runs_on() {
  wait_for 10 "game window" game_window_open
  wait_for 5 "the keyboard focus on the game" game_has_focus
  wait_for 5 "ticks in the trace" ticking 0
  local seen
  seen=$(lines)
  wait_for 5 "more ticks" ticking "$seen"
  ! dialog >/dev/null || fail "$1: a box was shown"
}
said() { grep -c "$message" "$WORK/game.err" || true; }

SDL_AUDIODRIVER=nonexistent start_game --seed 7 --trace "$WORK/trace.jsonl"
runs_on "no sound device"
[ "$(said)" -eq 1 ] || fail "expected one line 'varleto: Sound cannot be initialized: ...': $(cat "$WORK/game.err")"
[ "$(grep -ci 'sound' "$WORK/game.err")" -eq 1 ] || fail "more than one line about sound"
# Muting and unmuting tries no device again.
xdotool key s key s
escape_ends_the_game
[ "$(said)" -eq 1 ] || fail "the sound message was repeated: $(cat "$WORK/game.err")"

rm -f "$WORK/trace.jsonl"
SDL_AUDIODRIVER=nonexistent start_game --seed 7 --mute --trace "$WORK/trace.jsonl"
runs_on "--mute"
[ "$(said)" -eq 0 ] || fail "--mute opened a sound device: $(cat "$WORK/game.err")"
xdotool key s
said_once() { [ "$(said)" -eq 1 ]; }
wait_for 5 "the sound tried once S unmutes" said_once
escape_ends_the_game
echo "PASS: no sound device is one line and no box, the game plays on; --mute opens no device until S"
