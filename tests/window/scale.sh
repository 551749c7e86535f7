#!/usr/bin/env bash
# --scale N: the window is N x 800 by N x 600, centred, and shows the game's
# frame with every pixel an N x N block, exactly: after the same tick, the
# window's pixels equal the game's own 800 x 600 screenshot blown up N times.
# Checked at scale 2 and 3 on the framebuffer (the way Xvfb gets by
# default) and at scale 2 through the GPU renderer; a scale too large for
# the screen opens at the largest that fits, with one line on standard error.
source "$(dirname "$0")/lib.sh"
require_tools import convert compare
SCREEN_W=2560
SCREEN_H=1920
start_display

# The game stepped to tick 40 at the given options, its window compared with
# its screenshot of that tick.
check_scale() {
  local scale=$1
  shift
  start_stepped_game --scale "$scale" "$@"
  local w expected
  w=$(game_window)
  expected="$(((SCREEN_W - 800 * scale) / 2)) $(((SCREEN_H - 600 * scale) / 2)) $((800 * scale)) $((600 * scale))"
  [ "$(window_geometry "$w")" = "$expected" ] ||
    fail "--scale $scale $*: the window is at (x y w h) $(window_geometry "$w"), expected $expected"
  step_to_tick_40
  import -window "$w" "PNG24:$WORK/window.png"
  convert "$WORK/tick40.png" -sample "$((scale * 100))%" "PNG24:$WORK/expected.png"
  local differ
  differ=$(compare -metric AE "$WORK/expected.png" "$WORK/window.png" null: 2>&1) ||
    fail "--scale $scale $*: the window differs from tick 40 blown up $scale times in $differ pixels"
  quit_stepped_game
  [ ! -s "$WORK/game.err" ] || fail "--scale $scale $*: said something: $(cat "$WORK/game.err")"
}
check_scale 2
check_scale 3
check_scale 2 --present gpu

# Scale 4 needs 3200 x 2400: the window opens at scale 3, and says so once.
start_game --seed 7 --scale 4
wait_for 10 "game window" game_window_open
[ "$(window_geometry "$(game_window)")" = "80 60 2400 1800" ] ||
  fail "--scale 4 on a 2560x1920 screen: the window is $(window_geometry "$(game_window)"), expected 2400x1800 at (80, 60)"
[ "$(wc -l <"$WORK/game.err")" -eq 1 ] && grep -q -- '--scale 4 does not fit the 2560x1920 desktop.*--scale 3' "$WORK/game.err" ||
  fail "expected one line saying that --scale 4 does not fit, got: $(cat "$WORK/game.err")"
escape_ends_the_game
echo "PASS: --scale 2 and 3 show the frame blown up exactly (framebuffer and GPU); too large a scale is reduced"
