#!/usr/bin/env bash
# The window shows the game's frame exactly: the game is stepped tick by tick
# through its lock-step control, and after tick 40 the window's pixels are
# compared with the game's own screenshot of that tick.
source "$(dirname "$0")/lib.sh"
for tool in import compare; do
  command -v "$tool" >/dev/null || fail "$tool is missing: install the Debian package imagemagick"
done
start_display
start_stepped_game
step_to_tick_40
import -window "$(game_window)" "$WORK/window.png"
differ=$(compare -metric AE "$WORK/tick40.png" "$WORK/window.png" null: 2>&1) ||
  fail "the window differs from the frame of tick 40 in $differ pixels"
quit_stepped_game
echo "PASS: the window shows the frame of tick 40 pixel for pixel"
