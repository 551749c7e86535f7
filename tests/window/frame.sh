#!/usr/bin/env bash
# The window shows the game's frame exactly: the game is stepped tick by tick
# through its lock-step control, and after tick 40 the window's pixels are
# compared with the game's own screenshot of that tick.
source "$(dirname "$0")/lib.sh"
for tool in import compare; do
  command -v "$tool" >/dev/null || fail "$tool is missing: install the Debian package imagemagick"
done
start_display
mkfifo "$WORK/in"
GAME_STDIN=$WORK/in start_game --seed 7 --stdio --screenshot "40:$WORK/tick40.png"
exec 3>"$WORK/in"
wait_for 10 "game window" game_window_open
for i in $(seq 40); do echo - >&3; done
traced() { [ "$(wc -l <"$WORK/game.out")" -ge 40 ] && [ -s "$WORK/tick40.png" ]; }
wait_for 10 "40 ticks" traced
# The game waits for its next line now; let the X server finish drawing.
sleep 0.5
import -window "$(game_window)" "$WORK/window.png"
differ=$(compare -metric AE "$WORK/tick40.png" "$WORK/window.png" null: 2>&1) ||
  fail "the window differs from the frame of tick 40 in $differ pixels"
echo quit >&3
wait_for_end 2
[ "$GAME_STATUS" -eq 0 ] || fail "quit ended the game with status $GAME_STATUS"
echo "PASS: the window shows the frame of tick 40 pixel for pixel"
