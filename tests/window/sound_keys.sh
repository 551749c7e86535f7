#!/usr/bin/env bash
# The sound's keys in the real window: - and = step the level, S mutes; the
# level shows for a moment over the frame at the top right and is gone again; a
# screenshot and the trace know nothing of it, and the record replays the
# same. The level is kept in $XDG_DATA_HOME/varleto/settings for the next
# game played from the keys; --mute starts muted without changing it, and a
# windowed replay neither reads nor writes it. A second argument (gpu or
# framebuffer) forces the way the frames are shown.
source "$(dirname "$0")/lib.sh"
present=()
[ -z "${2:-}" ] || present=(--present "$2")
require_tools import convert
start_display
settings=$XDG_DATA_HOME/varleto/settings
lines() { wc -l <"$WORK/trace.jsonl"; }
ticking() { [ "$(lines)" -gt "$1" ]; }
# The lit bars and the mute's cross in the level's panel (220x52 at 566,48).
lit() { pixels_of_colour "$1" 220x52+566+48 'rgb(236,236,220)'; }
crossed() { pixels_of_colour "$1" 220x52+566+48 'rgb(230,40,40)'; }
# Whether the panel unmuted is all there and in its place: its border (540
# pixels), the speaker and the ten bars, lit or not (2952), and every other
# pixel in it the frame behind at a quarter of its brightness (no channel
# above 63, which none of the drawn colours is).
panel_drawn() {
  local border bars brightest
  border=$(pixels_of_colour "$1" 220x52+566+48 'rgb(150,150,160)')
  bars=$(($(lit "$1") + $(pixels_of_colour "$1" 220x52+566+48 'rgb(70,70,78)')))
  brightest=$(convert "$1" -crop 220x52+566+48 +repage -fill black -opaque 'rgb(150,150,160)' \
    -opaque 'rgb(236,236,220)' -opaque 'rgb(70,70,78)' -separate -evaluate-sequence max \
    -format '%[fx:round(maxima*255)]' info:)
  [ "$border" -eq 540 ] && [ "$bars" -eq 2952 ] && [ "$brightest" -le 63 ] || {
    echo "the panel in $1: $border border pixels, $bars of the speaker and the bars," \
      "the brightest other channel $brightest" >&2
    return 1
  }
}

start_game "${present[@]}" --seed 7 --trace "$WORK/trace.jsonl" --record "$WORK/played.rep" \
  --screenshot "200:$WORK/tick200.png"
wait_for 10 "game window" game_window_open
wait_for 5 "the keyboard focus" game_has_focus
w=$(game_window)
# The keys pressed from tick 170 on: the screenshot of tick 200 is taken
# while the level shows.
wait_for 10 "ticks in the trace" ticking 170
capture_window "$WORK/before.png"
[ "$(lit "$WORK/before.png")" -eq 0 ] || fail "the level shows before any sound key"
for key in minus minus minus; do xdotool key --window "$w" "$key"; done
sleep 0.3
capture_window "$WORK/quieter.png"
n7=$(lit "$WORK/quieter.png")
[ "$n7" -gt 0 ] || fail "no level over the frame after three presses of -"
panel_drawn "$WORK/quieter.png" || fail "the level's panel is not drawn as it should be"
xdotool key --window "$w" equal
sleep 0.3
capture_window "$WORK/louder.png"
n8=$(lit "$WORK/louder.png")
[ "$n8" -gt "$n7" ] || fail "= lit no more of the level ($n8 pixels, $n7 before)"
panel_drawn "$WORK/louder.png" || fail "the level's panel is not drawn as it should be"
xdotool key --window "$w" s
sleep 0.3
capture_window "$WORK/muted.png"
[ "$(crossed "$WORK/muted.png")" -gt 0 ] || fail "S did not show the sound crossed out"
sleep 2
capture_window "$WORK/after.png"
[ "$(lit "$WORK/after.png")" -eq 0 ] && [ "$(crossed "$WORK/after.png")" -eq 0 ] ||
  fail "the level still shows two seconds after the last key"
[ -s "$WORK/tick200.png" ] || fail "no screenshot of tick 200"
[ "$(lit "$WORK/tick200.png")" -eq 0 ] || fail "the screenshot of tick 200 shows the level"
kill -0 "$GAME_PID" || fail "the game ended on a sound key"
escape_ends_the_game
[ "$(cat "$settings" 2>/dev/null)" = $'volume 8\nmuted 1' ] ||
  fail "the settings file holds \"$(cat "$settings" 2>&1)\", expected volume 8, muted"
# The keys are not in the game: every tick read nothing, and the record
# replays to the window's own trace.
if grep -Eo '"input":"[^"]*"' "$WORK/trace.jsonl" | grep -qv '"input":"-"'; then
  fail "a sound key reached the game's input"
fi
"$VARLETO" --headless --replay "$WORK/played.rep" --trace "$WORK/replayed.jsonl" \
  --screenshot "200:$WORK/replayed200.png" || fail "the record does not replay"
cmp -s "$WORK/trace.jsonl" "$WORK/replayed.jsonl" || fail "the replay differs from the game"
cmp -s "$WORK/tick200.png" "$WORK/replayed200.png" ||
  fail "the window's screenshot of tick 200 is not the game's own frame"

# The next game starts at the level kept; = unmutes and steps it up.
start_game --seed 7
wait_for 10 "game window" game_window_open
wait_for 5 "the keyboard focus" game_has_focus
xdotool key --window "$(game_window)" equal
sleep 0.3
escape_ends_the_game
[ "$(cat "$settings")" = $'volume 9\nmuted 0' ] ||
  fail "after = the settings file holds \"$(cat "$settings")\", expected volume 9, not muted"

# --mute starts silent for this game only; a windowed replay leaves the
# file alone whatever is pressed.
for args in "--mute" "--replay $WORK/played.rep"; do
  start_game --seed 7 $args
  wait_for 10 "game window" game_window_open
  wait_for 5 "the keyboard focus" game_has_focus
  [ "$args" = --mute ] || xdotool key --window "$(game_window)" minus
  sleep 0.3
  escape_ends_the_game
  [ "$(cat "$settings")" = $'volume 9\nmuted 0' ] ||
    fail "$args changed the settings file to \"$(cat "$settings")\""
done
# A file it cannot use: the defaults, one line said, the game plays.
printf 'volume loud\n' >"$settings"
start_game --seed 7
wait_for 10 "game window" game_window_open
escape_ends_the_game
[ "$(grep -c 'settings file' "$WORK/game.err")" -eq 1 ] ||
  fail "a bad settings file was not said in one line: $(cat "$WORK/game.err")"
echo "PASS: S, - and = change the sound and show its level outside the frame; it is kept between games"
