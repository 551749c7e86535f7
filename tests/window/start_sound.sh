#!/usr/bin/env bash
# Z pressed on the title, through the real keyboard, starts a game that is
# heard and seen: SDL's disk driver writes what the game mixes for its sound
# device to a file, which is silent for as long as the title shows and then
# holds the phase start sound and the first shot; and within moments the
# window shows the white banner "FASE 1" under the middle of the screen,
# where the title had no white at all.
source "$(dirname "$0")/lib.sh"
require_tools import convert python3
sounds=$(dirname "$0")/../../assets/sons
[ -s "$sounds/inicio_da_fase.wav" ] && [ -s "$sounds/tiro.wav" ] || fail "no sounds in $sounds"
start_display

# The banner is white (255, 255, 255) text centred at (400, 400); nothing
# else the game draws there is pure white (white is the pictures'
# transparent colour, and star colours stop short of it).
banner_band=200x40+300+398
white_in_band() { pixels_of_colour "$1" "$banner_band" white; }
title_shown() {
  capture_window "$WORK/title.png"
  [ "$(pixels_of_colour "$WORK/title.png" 800x50+0+515 'rgb(50,255,50)')" -gt 0 ]
}
banner_shown() {
  capture_window "$WORK/banner.png"
  [ "$(white_in_band "$WORK/banner.png")" -ge 300 ]
}
# 48000 frames a second, 4 bytes each.
audio_frames() { echo $(($(stat -c %s "$WORK/audio.raw" 2>/dev/null || echo 0) / 4)); }
audio_past() { [ "$(audio_frames)" -ge "$1" ]; }

# One game started with Z. Returns 2 if a shot of it broke a meteor (or
# anything else sounded) so early that the start's own sounds cannot be told
# apart in the mix: where the meteors are depends on how long the title ran.
attempt() {
  rm -f "$WORK/audio.raw" "$WORK/trace.jsonl"
  SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$WORK/audio.raw start_game --seed 7 --trace "$WORK/trace.jsonl"
  wait_for 10 "game window" game_window_open
  wait_for 5 "the keyboard focus" game_has_focus
  wait_for 5 "the title in the window" title_shown
  [ "$(white_in_band "$WORK/title.png")" -eq 0 ] || fail "white in the banner's place on the title"
  # Half a second of the title's silence on record first.
  wait_for 5 "the title's sound" audio_past 24000

  local press
  press=$(audio_frames)
  xdotool keydown z
  sleep 0.2
  xdotool keyup z
  wait_for 5 "the banner FASE 1 in the window" banner_shown
  # Centred on x = 400.
  local left width
  read -r left width < <(convert "$WORK/banner.png" -crop "$banner_band" +repage \
    -fill black +opaque white -trim -format '%X %w\n' info:)
  left=$((300 + ${left#+}))
  [ $((2 * left + width - 1)) -ge 796 ] && [ $((2 * left + width - 1)) -le 802 ] ||
    fail "the banner spans x $left to $((left + width - 1)), not centred on 400"
  # Two seconds of sound after the press, then the end.
  wait_for 10 "the sound of the new game" audio_past $((press + 96000))
  escape_ends_the_game

  # The trace: the tick that starts the game starts the phase sound and the
  # shot, in this order.
  local start
  start=$(grep -m 1 -n '"modo":2,' "$WORK/trace.jsonl" | cut -d: -f1)
  [ -n "$start" ] || fail "Z started no game"
  sed -n "${start}p" "$WORK/trace.jsonl" | grep -q '"sounds":\[2,0\]' ||
    fail "the new game's first tick does not start the phase sound and the shot"
  if sed -n "$((start + 1)),$((start + 30))p" "$WORK/trace.jsonl" | grep -q '"sounds":\[[0-9]'; then
    return 2
  fi
  python3 "$(dirname "$0")/sound_check.py" "$WORK/audio.raw" "$press" "$sounds" ||
    fail "the sound of the new game is not as expected"
}

for try in 1 2 3 4 5; do
  status=0
  attempt || status=$?
  [ "$status" -eq 0 ] && break
  [ "$status" -eq 2 ] || exit "$status"
  echo "note: a meteor broke within half a second of the start; once more"
done
[ "$status" -eq 0 ] || fail "in $try games a meteor broke too early to hear the start alone"
echo "PASS: silence on the title; Z brings the phase sound, the shot and the banner FASE 1"
