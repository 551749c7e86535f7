#!/usr/bin/env bash
# The pacing cap in a real window whose display does not hold presenting back
# (vsync is turned off, as some drivers and virtual displays do anyway): on
# the title the game never runs faster than 60 ticks a second, or than the
# rate --tick-rate names, while ticks go on all the time. A loaded machine may
# run slower; it never runs faster. Each tick's trace line is written as the
# tick ends (the lock-step control, fed one "-" line a tick), and a sampler
# counts the lines as they come.
source "$(dirname "$0")/lib.sh"
require_tools python3
here=$(dirname "$0")
start_display
# More than enough input for every run below, even uncapped.
seq 200000 | sed 's/.*/-/' >"$WORK/input"
export SDL_RENDER_VSYNC=0

# Runs the title with the given options and samples its ticks; the sampler's
# arguments follow a --. Sets SAMPLED to what the sampler found.
sample_title() {
  local options=()
  while [ "$1" != -- ]; do
    options+=("$1")
    shift
  done
  shift
  GAME_STDIN=$WORK/input start_game --seed 7 --stdio "${options[@]}"
  wait_for 10 "game window" game_window_open
  wait_for 5 "the keyboard focus" game_has_focus
  ticking() { [ -s "$WORK/game.out" ]; }
  wait_for 5 "ticks" ticking
  python3 "$here/pacing_sample.py" "$WORK/game.out" "$@" >"$WORK/sampled" ||
    fail "the pacing cap was broken: $(cat "$WORK/sampled")"
  SAMPLED=$(cat "$WORK/sampled")
  escape_ends_the_game
}

# Without a cap the title must run clearly faster than 60 ticks a second, or
# the display itself is what holds the game back and the cap cannot be seen.
sample_title --tick-rate 0 -- 2 0 0
echo "uncapped: $SAMPLED"
n=${SAMPLED%% *}
if [ "$n" -lt 150 ]; then
  echo "SKIP: uncapped, the title ran only $n ticks in 2 s here, so a cap of 60 cannot be told apart"
  exit 77
fi

# rate option, seconds, cap, least ticks in all
cases=(
  "" 5 60 250
  "--tick-rate 30" 5 30 125
)
for ((i = 0; i < ${#cases[@]}; i += 4)); do
  # shellcheck disable=SC2086 # the option and its value are two words
  sample_title ${cases[i]} -- "${cases[i + 1]}" "${cases[i + 2]}" "${cases[i + 3]}"
  echo "cap ${cases[i + 2]}: $SAMPLED"
done
echo "PASS: the title keeps to its pacing cap with vsync off"
