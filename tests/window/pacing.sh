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

# Without a cap the title must run clearly faster than a cap, or the machine
# (or the display holding presenting back) is what sets the pace and that cap
# cannot be seen: such a case is left out, and if all are, the test is
# skipped. A sanitizer build, for one, may not reach 60 a second here.
sample_title --tick-rate 0 -- 2 0 0
echo "uncapped: $SAMPLED"
free=${SAMPLED%% *}

# rate option, seconds, cap, least ticks in all
cases=(
  "" 5 60 250
  "--tick-rate 30" 5 30 125
)
tested=0
for ((i = 0; i < ${#cases[@]}; i += 4)); do
  cap=${cases[i + 2]}
  # At least a quarter faster than the cap (free / 2 s >= 1.25 cap).
  if [ $((2 * free)) -lt $((5 * cap)) ]; then
    echo "note: cap $cap left out: uncapped the title ran only $free ticks in 2 s"
    continue
  fi
  # shellcheck disable=SC2086 # the option and its value are two words
  sample_title ${cases[i]} -- "${cases[i + 1]}" "$cap" "${cases[i + 3]}"
  echo "cap $cap: $SAMPLED"
  tested=$((tested + 1))
done
if [ "$tested" -eq 0 ]; then
  echo "SKIP: uncapped, the title ran only $free ticks in 2 s here, too few to see any cap"
  exit 77
fi
echo "PASS: the title keeps to its pacing cap with vsync off ($tested of $((${#cases[@]} / 4)) caps tried)"
