#!/usr/bin/env bash
# The Windows build in a real window under Wine's X11 driver on a private
# Xvfb: the record kept in the prefix's AppData between runs (written by the
# record's own code, read by the game through the known folder), the sound's
# settings kept beside it between two games in the window, the title
# shown with the logo in its place, Z starting phase 1, and the game played
# in the window replaying headless (under Wine and natively on Linux) to
# the window's own trace.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine_env.sh"
NATIVE=${1:?usage: $0 NATIVE_VARLETO}
wrapper=$(mktemp "${TMPDIR:-/tmp}/varleto-wine.XXXXXX")
printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$WINE" "$EXE" >"$wrapper"
chmod +x "$wrapper"
source "$here/../window/lib.sh" "$wrapper"
trap 'cleanup; rm -f "$wrapper"' EXIT
require_tools import convert compare

# --- the record, kept between two runs in %APPDATA%\Varleto -----------------
kept=$APPDATA_UNIX/Varleto/record
rm -rf "$APPDATA_UNIX/Varleto"
where=$("$WINE" "$HELPER" where | tr -d '\r')
[ "$where" = "C:\\users\\$WINE_USER\\AppData\\Roaming\\Varleto\\record" ] ||
  fail "the record is kept in $where, not in the roaming AppData"
"$WINE" "$HELPER" save 12345 || fail "the first run could not keep its record"
[ "$(cat "$kept")" = 12345 ] || fail "the record file holds \"$(cat "$kept")\", expected 12345"
"$WINE" "$HELPER" save 6000 || fail "the second run failed"
[ "$(cat "$kept")" = 12345 ] || fail "a smaller record replaced the kept one: $(cat "$kept")"
[ "$("$WINE" "$HELPER" load | tr -d '\r')" = 12345 ] || fail "a third run does not read 12345"
# Games ending at once in several windows: under the lock, the largest stays.
for r in 20000 20500 20300 20100 20400; do "$WINE" "$HELPER" save "$r" & done
wait
[ "$(cat "$kept")" = 20500 ] || fail "games ending at once kept $(cat "$kept"), not the largest 20500"
printf '12345\n' >"$kept"
ls "$APPDATA_UNIX/Varleto" | grep -q 'new-' && fail "a temporary file was left: $(ls "$APPDATA_UNIX/Varleto")"

# --- the window -------------------------------------------------------------
start_display
# Sound on SDL's silent driver (its disk driver would say so on standard
# error); the mixer is opened all the same.
export SDL_AUDIODRIVER=dummy
start_game --seed 7 --trace "$WORK/window.jsonl" --record "$WORK/window.rep"
wait_for 20 "game window" game_window_open
w=$(game_window)
[ "$(window_geometry "$w" | cut -d' ' -f3-)" = "800 600" ] ||
  fail "the window is $(window_geometry "$w"), not 800x600"
# With no window manager, Wine leaves the X focus where it is: the keys go
# to the window under the pointer, which the game counts as focused.
xdotool mousemove --window "$w" 400 300
xdotool windowfocus --sync "$w" 2>/dev/null || true

# The logo in its place, every one of its own pixels.
wait_for 10 "the logo in the window" logo_shown
# The trace is written in large blocks: the first comes after some ticks.
traced() { [ -s "$WORK/window.jsonl" ]; }
wait_for 10 "the first trace lines" traced
first_record() { head -n 1 "$WORK/window.jsonl" | grep -Eo '"recorde":[0-9]+' | grep -Eo '[0-9]+$'; }
[ "$(first_record)" = 12345 ] || fail "the game started from record $(first_record), not the kept 12345"

# Z starts phase 1.
xdotool keydown z
sleep 0.3
xdotool keyup z
in_phase_1() { grep -q '"fase":1,' "$WORK/window.jsonl"; }
wait_for 10 "phase 1 after Z" in_phase_1
# Some play: turn, thrust and fire, then Escape.
for key in Left Up z Right; do
  xdotool keydown "$key"
  sleep 0.4
  xdotool keyup "$key"
done
sleep 0.5
# Escape ends the game (a Windows process takes a moment longer to go).
xdotool key Escape
wait_for_end 10
[ "$GAME_STATUS" -eq 0 ] || fail "Escape ended the game with status $GAME_STATUS, expected 0"
[ ! -s "$WORK/game.err" ] || fail "the game said: $(cat "$WORK/game.err")"
grep -q ' quit$' "$WORK/window.rep" || fail "the record has no quit line"
grep -Eq '^[0-9]+ [UDLR1234]+$' "$WORK/window.rep" || fail "the record holds no key pressed"
grep -qx 'record 12345' "$WORK/window.rep" || fail "the record does not start from 12345"
[ "$(cat "$kept")" = 12345 ] || fail "the kept record changed without a new record"

# The game recorded in the window, replayed headless: the same trace, under
# Wine and on Linux.
"$WINE" "$EXE" --headless --replay "$WORK/window.rep" --trace "$WORK/headless.jsonl" ||
  fail "the headless replay under Wine failed"
cmp "$WORK/window.jsonl" "$WORK/headless.jsonl" || fail "the headless replay under Wine differs"
"$NATIVE" --headless --replay "$WORK/window.rep" --trace "$WORK/native.jsonl" ||
  fail "the replay on Linux failed"
cmp "$WORK/window.jsonl" "$WORK/native.jsonl" || fail "the replay on Linux differs"

# --- the sound's settings, kept in %APPDATA%\Varleto\settings ----------------
# Two games in the window: the first turns the sound down twice and mutes
# it, the second starts from that (= unmutes and steps up from 8, where a
# game started at full would have nothing to keep).
settings=$APPDATA_UNIX/Varleto/settings
rm -f "$settings"
sound_keys() {
  start_game --seed 7
  wait_for 20 "game window" game_window_open
  w=$(game_window)
  xdotool mousemove --window "$w" 400 300
  xdotool windowfocus --sync "$w" 2>/dev/null || true
  sleep 1
  for key in "$@"; do
    xdotool key "$key"
    sleep 0.2
  done
  xdotool key Escape
  wait_for_end 10
  [ "$GAME_STATUS" -eq 0 ] || fail "Escape after $* ended the game with status $GAME_STATUS"
  [ ! -s "$WORK/game.err" ] || fail "the game said: $(cat "$WORK/game.err")"
}
sound_keys minus minus s
[ "$(cat "$settings" 2>&1)" = $'volume 8\nmuted 1' ] ||
  fail "after - - S the settings in AppData hold \"$(cat "$settings" 2>&1)\", expected volume 8, muted"
sound_keys equal
[ "$(cat "$settings")" = $'volume 9\nmuted 0' ] ||
  fail "the second game did not start from the kept level: \"$(cat "$settings")\""
ls "$APPDATA_UNIX/Varleto" | grep -q 'new-' && fail "a temporary file was left: $(ls "$APPDATA_UNIX/Varleto")"
echo "PASS: the record and the sound's settings kept in AppData, the title, Z to phase 1, and the window's game replays the same ($(wc -l <"$WORK/window.jsonl") ticks)"
