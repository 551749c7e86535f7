#!/usr/bin/env bash
# Escape in the ending ends the game with status 0, as it does on the title
# (window.sh) and in play (keys.sh). The ending comes only after ten phases:
# a simple pilot plays them headless first (ending_bot.py, the same game for
# the same seed on every run) and its record, replayed in the window at full
# speed, brings the window there. The window's own record shows where Escape
# came, and that the window played that very game.
source "$(dirname "$0")/lib.sh"
require_tools python3
here=$(dirname "$0")

ending=$(python3 "$here/ending_bot.py" "$VARLETO" 1 "$WORK/bot.rep") ||
  fail "the pilot did not reach the ending, so Escape there cannot be tried"
# Without its quit line the replay holds its last states for ever, and the
# ending goes on until Escape.
grep -v ' quit$' "$WORK/bot.rep" >"$WORK/ending.rep"

start_display
SDL_RENDER_VSYNC=0 start_game --replay "$WORK/ending.rep" --tick-rate 0 --record "$WORK/window.rep" \
  --screenshot "$ending:$WORK/ending.png"
wait_for 10 "game window" game_window_open
wait_for 5 "the keyboard focus" game_has_focus
# The screenshot is written after the ending's first tick.
in_ending() { [ -e "$WORK/ending.png" ]; }
wait_for 600 "the ending (tick $ending)" in_ending
escape_ends_the_game

# Where Escape came: ticks 1 to T - 1 ran, the last of them in the ending.
quit=$(tail -n 1 "$WORK/window.rep")
[[ "$quit" =~ ^([0-9]+)\ quit$ ]] || fail "the window's record does not end in quit: $quit"
last=$((BASH_REMATCH[1] - 1))
[ "$last" -ge "$ending" ] || fail "Escape came at tick $last, before the ending (tick $ending)"
# And the window played the pilot's game: its record holds the same input
# (the game is the same for the same seed and input, windowed or headless),
# so tick $last was in the ending, which never ends. (The check lines come
# at other ticks: each record checks at its own end.)
inputs() { grep -v -e ' quit$' -e ' check ' "$1"; }
cmp -s <(inputs "$WORK/window.rep") <(inputs "$WORK/ending.rep") ||
  fail "the window's record differs from the replay it was given"
echo "PASS: Escape in the ending (tick $last, the ending began at $ending) ends the game with status 0"
