#!/usr/bin/env bash
# Desktop fullscreen, under a window manager (openbox): --fullscreen covers
# the whole screen with the frame at the largest whole scale that fits (2 on
# 1920 x 1200), centred, black around it, on the framebuffer and through the
# GPU; F11 and Alt+Enter switch to fullscreen and back to the window's own
# size and place, and never reach the game: its input stays empty. The
# window manager may switch the window itself (here by a key of its own,
# Super+F): F11 then goes the other way at the first press.
source "$(dirname "$0")/lib.sh"
require_tools import convert compare
SCREEN_W=1920
SCREEN_H=1200
start_display
cat >"$WORK/openbox.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <keyboard>
    <keybind key="W-f"><action name="ToggleFullscreen"/></keybind>
  </keyboard>
</openbox_config>
XML
start_window_manager "$WORK/openbox.xml"

# The game stepped to tick 40 in fullscreen; the screen compared with its
# screenshot of that tick, blown up twice, between two black bars.
check_fullscreen() {
  start_stepped_game --fullscreen "$@"
  covers() { [ "$(window_geometry "$(game_window)")" = "0 0 $SCREEN_W $SCREEN_H" ]; }
  wait_for 5 "the window covering the screen ($*)" covers
  step_to_tick_40
  import -window root "PNG24:$WORK/screen.png"
  convert "$WORK/tick40.png" -sample 200% "PNG24:$WORK/expected.png"
  convert "$WORK/screen.png" -crop 1600x1200+160+0 +repage "PNG24:$WORK/frame.png"
  local differ
  differ=$(compare -metric AE "$WORK/expected.png" "$WORK/frame.png" null: 2>&1) ||
    fail "fullscreen $*: the frame differs from tick 40 blown up twice in $differ pixels"
  for bar in 160x1200+0+0 160x1200+1760+0; do
    [ "$(pixels_of_colour "$WORK/screen.png" "$bar" 'rgb(0,0,0)')" -eq $((160 * 1200)) ] ||
      fail "fullscreen $*: the bar $bar is not all black"
  done
  quit_stepped_game
}
check_fullscreen
check_fullscreen --present gpu

# F11 and Alt+Enter, each twice, from the window at its own size and place.
start_game --seed 7 --trace "$WORK/trace.jsonl"
wait_for 10 "game window" game_window_open
wait_for 5 "the keyboard focus" game_has_focus
w=$(game_window)
placed=$(window_geometry "$w")
[ "$placed" = "560 300 800 600" ] || fail "the window opened at $placed, expected 800x600 centred"
for keys in F11 alt+Return; do
  xdotool key "$keys"
  full() { [ "$(window_geometry "$w")" = "0 0 $SCREEN_W $SCREEN_H" ]; }
  wait_for 5 "fullscreen after $keys" full
  xdotool key "$keys"
  back() { [ "$(window_geometry "$w")" = "$placed" ]; }
  wait_for 5 "the window back at $placed after $keys twice (it is at $(window_geometry "$w"))" back
done

# The window manager's own switch, then F11 once, from the window and from
# fullscreen; the window manager's state and the window's place agree.
wm_full() { xprop -id "$w" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN; }
windowed() { ! wm_full && [ "$(window_geometry "$w")" = "$placed" ]; }
covering() { wm_full && [ "$(window_geometry "$w")" = "0 0 $SCREEN_W $SCREEN_H" ]; }
xdotool key super+f
wait_for 5 "fullscreen by the window manager" wm_full
sleep 0.3
xdotool key F11
wait_for 5 "the window back at $placed after the window manager's fullscreen and F11 once (it is at $(window_geometry "$w"))" windowed
xdotool key F11
wait_for 5 "fullscreen after F11" covering
xdotool key super+f
wait_for 5 "the window manager leaving fullscreen" windowed
sleep 0.3
xdotool key F11
wait_for 5 "fullscreen after the window manager left it and F11 once (the window is at $(window_geometry "$w"))" covering
xdotool key F11
wait_for 5 "the window back at $placed" windowed
sleep 0.3
escape_ends_the_game
grep -v '"input":"-"' "$WORK/trace.jsonl" | head -n 1 | grep -q . &&
  fail "a key that switches fullscreen reached the game: $(grep -v '"input":"-"' "$WORK/trace.jsonl" | head -n 1 | cut -c 1-200)"
echo "PASS: fullscreen covers the screen, frame at scale 2 centred on black; F11 and Alt+Enter switch and come back to the same place, also after the window manager switched on its own"
