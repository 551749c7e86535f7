#!/usr/bin/env bash
# The keyboard bindings through a real X keyboard (the server's US layout):
# each of the three keys of every direction, the four buttons, and keys bound
# to nothing, pressed one at a time on the title and, once Z has started a
# game, in play. The trace shows the states each tick read. Escape in play
# ends the game with status 0.
source "$(dirname "$0")/lib.sh"
start_display
start_game --seed 7 --trace "$WORK/trace.jsonl"
wait_for 10 "game window" game_window_open
wait_for 5 "the keyboard focus" game_has_focus

# key, then the states it holds (nothing: none). The keypad keys go by their
# names with Num Lock off, as a player finds them.
presses=(
  k U Up U KP_Up U
  j D Down D KP_Down D
  h L Left L KP_Left L
  l R Right R KP_Right R
  F2 nothing space nothing x nothing
  z 1 b 2 n 3 m 4
  Up U F2 nothing
)
expected=()
for ((i = 0; i < ${#presses[@]}; i += 2)); do
  key=${presses[i]}
  xdotool keydown "$key"
  sleep 0.3
  xdotool keyup "$key"
  sleep 0.2
  [ "${presses[i + 1]}" = nothing ] || expected+=("${presses[i + 1]}")
done
escape_ends_the_game

# The states read, tick after tick, each run of equal ones once, none left out.
seen=$(grep -Eo '"input":"[^"]*"' "$WORK/trace.jsonl" | cut -d'"' -f4 | uniq | grep -v '^-$' | tr '\n' ' ')
[ "$seen" = "${expected[*]} " ] || fail "the keys read as: ${seen}expected: ${expected[*]}"
last=$(tail -n 1 "$WORK/trace.jsonl")
grep -q '"modo":2,' <<<"$last" || fail "expected play when Escape was pressed: $last"
echo "PASS: every bound key holds its state, unbound keys nothing; Escape in play ends the game"
