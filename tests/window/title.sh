#!/usr/bin/env bash
# The title as the real window shows it, the game running at its own pace:
# the logo in its place (every one of its own pixels, green letters and all),
# and the prompt "APERTE Z PARA INICIAR" centred under it, blinking: some
# captures of the window show it, others taken a moment later do not.
source "$(dirname "$0")/lib.sh"
require_tools import convert compare
logo=$(dirname "$0")/../../assets/icones/logo.png
[ -s "$logo" ] || fail "no logo picture at $logo"
start_display
start_game --seed 7
wait_for 10 "game window" game_window_open
wait_for 5 "the keyboard focus" game_has_focus

wait_for 5 "logo in the window" logo_shown

# The prompt's letters are drawn in (50, 255, 50), in the band below the logo
# (y 515 to 565). Shown for 16 ticks of 20, so about one capture in five
# falls on a hidden frame; capture until both have been seen.
prompt='rgb(50,255,50)'
shown=0
hidden=0
for i in $(seq 100); do
  capture_window "$WORK/band.png"
  n=$(pixels_of_colour "$WORK/band.png" 800x50+0+515 "$prompt")
  if [ "$n" -eq 0 ]; then
    hidden=$((hidden + 1))
  elif [ "$n" -ge 1000 ]; then
    shown=$((shown + 1))
    cp "$WORK/band.png" "$WORK/prompt.png"
  fi
  [ "$shown" -gt 0 ] && [ "$hidden" -gt 0 ] && break
  sleep 0.05
done
[ "$shown" -gt 0 ] || fail "no capture of the window shows the prompt"
[ "$hidden" -gt 0 ] || fail "the prompt never blinks off in $i captures"

# Centred on x = 400: as much of it left of the middle as right.
read -r left width < <(convert "$WORK/prompt.png" -crop 800x50+0+515 +repage \
  -fill black +opaque "$prompt" -trim -format '%X %w\n' info:)
left=${left#+}
middle2=$((2 * left + width - 1))
[ "$middle2" -ge 796 ] && [ "$middle2" -le 802 ] ||
  fail "the prompt spans x $left to $((left + width - 1)), not centred on 400"

escape_ends_the_game
echo "PASS: the logo shows whole; the prompt, centred, blinks ($shown captures with it, $hidden without)"
