#!/usr/bin/env bash
# The game in a real window, measured. Not part of CTest; run it by hand on a
# quiet machine, with a release build:
#
#   cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build-rel -j16
#   bench/bench_windowed.sh build-rel/varleto [SECONDS]
#
# Needs xvfb, x11-utils, xdotool (the window tests' helpers) and python3. On a
# private Xvfb display (1280 x 1024, 24-bit), with SDL's silent audio driver,
# it runs 10 seconds (or SECONDS) of the title and 10 of play, each driven
# tick by tick through the lock-step control from a prepared input file (the
# play from the record of the headless pilot of tests/window/ending_bot.py),
# and reports for each:
#   - CPU time per second of wall time, of the whole process (all threads:
#     the game, SDL's audio thread, the GL driver's),
#   - ticks per second,
#   - peak resident memory (VmHWM),
# at the game's own pacing, with the pacing cap alone (vsync off), with
# neither (how fast a windowed tick can go: the frame's cost including
# presenting it) and headless for comparison; and the time from
# starting the program to its first presented frame (its first trace line),
# the best and the median of five starts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
VARLETO=$(realpath "${1:?usage: $0 PATH_TO_VARLETO [SECONDS]}")
SECONDS_EACH=${2:-10}
# The window tests' display and clean-up (Xvfb on a free display, no window
# manager; everything this script starts is ended on exit).
source "$here/../tests/window/lib.sh" "$VARLETO"
start_display
export SDL_AUDIODRIVER=dummy
# Mesa's leaks in unloaded modules, as in the window tests, if this is a
# sanitizer build (it should not be: measure a release build).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# Input: the title, nothing held; play, the pilot's game tick by tick.
seq 100000 | sed 's/.*/-/' >"$WORK/title.in"
python3 "$here/../tests/window/ending_bot.py" "$VARLETO" 1 "$WORK/play.rep" 8000 >/dev/null 2>&1 || true
[ -s "$WORK/play.rep" ] || fail "the pilot wrote no record"
awk '
  /^[0-9]+ / {
    if ($2 == "quit") { for (; t < $1; t++) print held; exit }
    for (; t < $1; t++) print held
    held = $2
  }
  BEGIN { t = 1; held = "-" }
  END { for (i = 0; i < 100000; i++) print held }
' "$WORK/play.rep" >"$WORK/play.in"

measure() { python3 "$here/windowed/measure.py" "$@"; }
printf '%-26s %14s %10s %10s %10s\n' run "first frame ms" "CPU s/s" "ticks/s" "peak MiB"
row() { printf '%-26s %14s %10s %10s %10s\n' "$@"; }
# name, then the environment and options of each way of running: the game's
# own pacing (60 ticks a second, and whatever vsync the display gives), the
# cap alone (vsync off), neither (how fast a windowed tick can go), and
# headless for comparison (the same ticks without a window).
ways=(
  paced "" ""
  cap-only SDL_RENDER_VSYNC=0 ""
  uncapped SDL_RENDER_VSYNC=0 "--tick-rate 0"
  headless "" "--headless"
)
for ((i = 0; i < ${#ways[@]}; i += 3)); do
  for scene in title play; do
    # shellcheck disable=SC2046,SC2086 # the words of one result line; options
    row $(env ${ways[i + 1]} python3 "$here/windowed/measure.py" "$scene,${ways[i]}" \
      "$SECONDS_EACH" "$WORK/$scene.in" -- "$VARLETO" --seed 1 --stdio ${ways[i + 2]})
  done
done

starts=()
for i in 1 2 3 4 5; do
  read -r _ ms _ < <(measure start 0 "$WORK/title.in" -- "$VARLETO" --seed 1 --stdio)
  starts+=("$ms")
done
sorted=$(printf '%s\n' "${starts[@]}" | sort -n)
echo "start to first frame: best $(head -n 1 <<<"$sorted") ms, median $(sed -n 3p <<<"$sorted") ms" \
  "(runs: ${starts[*]})"
