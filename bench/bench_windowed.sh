#!/usr/bin/env bash
# The game in a real window, measured, beside another SDL arcade game from
# Debian as a yardstick. Not part of CTest; run it by hand on a quiet
# machine, with a release build:
#
#   cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build-rel -j16
#   bench/bench_windowed.sh build-rel/varleto [SECONDS]
#
# Needs xvfb, x11-utils, xdotool (the window tests' helpers) and python3, and
# installs the Debian package maelstrom (the yardstick) if it is missing. On
# a private Xvfb display (1920 x 1200, 24-bit), with SDL's silent audio
# driver, it runs 10 seconds (or SECONDS) of the title and 10 of play, each
# driven tick by tick through the lock-step control from a prepared input
# file (the play from the record of the headless pilot of
# tests/window/ending_bot.py), and reports for each:
#   - CPU time per second of wall time, of the whole process (all threads:
#     the game, SDL's audio thread, the GL driver's),
#   - CPU time per second of the X server over the same seconds (its work in
#     showing the frames),
#   - ticks per second,
#   - peak resident memory (VmHWM),
# on each way of presenting (the window's framebuffer; the GPU renderer,
# which on Xvfb is Mesa's software rasteriser), at the game's own pacing,
# with the pacing cap alone (vsync off), with neither (how fast a windowed
# tick can go: the frame's cost including presenting it), at --scale 2, and
# headless for comparison; the time from starting the program to its first
# presented frame (its first trace line), the best and the median of five
# starts; and Maelstrom's title screen over the same seconds (its first
# frame: its window mapped), with no window manager and under openbox. Last,
# the ratios of the game's title (the way
# it presents by default) to Maelstrom's: CPU including the X server, and
# peak memory.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
VARLETO=$(realpath "${1:?usage: $0 PATH_TO_VARLETO [SECONDS]}")
SECONDS_EACH=${2:-10}
MAELSTROM=/usr/games/maelstrom
if [ ! -x "$MAELSTROM" ]; then
  echo "bench_windowed: installing the yardstick, the Debian package maelstrom" >&2
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq maelstrom >/dev/null ||
    { echo "bench_windowed: cannot install maelstrom; install it (apt-get install maelstrom) and run again" >&2; exit 1; }
fi
# The window tests' display and clean-up (Xvfb on a free display, no window
# manager; everything this script starts is ended on exit).
source "$here/../tests/window/lib.sh" "$VARLETO"
# Large enough for --scale 2.
SCREEN_W=1920
SCREEN_H=1200
start_display
export SDL_AUDIODRIVER=dummy
# Mesa's leaks in unloaded modules, as in the window tests, if this is a
# sanitizer build (it should not be: measure a release build).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
# Maelstrom keeps its scores and settings in the home folder: a scratch one.
export HOME="$WORK/home"
mkdir -p "$HOME"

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

measure() { python3 "$here/windowed/measure.py" --xserver "$XVFB_PID" "$@"; }
format='%-34s %14s %10s %10s %10s %10s\n'
# shellcheck disable=SC2059 # the format is ours
printf "$format" run "first frame ms" "CPU s/s" "X CPU s/s" "ticks/s" "peak MiB"
# shellcheck disable=SC2059
row() { printf "$format" "$@"; }
# name, then the environment and options of each way of running.
ways=(
  framebuffer "" "--present framebuffer"
  gpu "" "--present gpu"
  gpu,cap-only SDL_RENDER_VSYNC=0 "--present gpu"
  framebuffer,uncapped "" "--present framebuffer --tick-rate 0"
  gpu,uncapped SDL_RENDER_VSYNC=0 "--present gpu --tick-rate 0"
  framebuffer,scale-2 "" "--present framebuffer --scale 2"
  gpu,scale-2 "" "--present gpu --scale 2"
  default "" ""
  headless "" "--headless"
)
for ((i = 0; i < ${#ways[@]}; i += 3)); do
  for scene in title play; do
    # shellcheck disable=SC2046,SC2086 # the words of one result line; options
    line=$(env ${ways[i + 1]} python3 "$here/windowed/measure.py" --xserver "$XVFB_PID" \
      "$scene,${ways[i]}" "$SECONDS_EACH" "$WORK/$scene.in" -- "$VARLETO" --seed 1 --stdio ${ways[i + 2]})
    [ "$scene,${ways[i]}" = title,default ] && ours=$line
    # shellcheck disable=SC2086
    row $line
  done
done
# shellcheck disable=SC2046
mline=$(measure --window Maelstrom "maelstrom,title" "$SECONDS_EACH" /dev/null -- "$MAELSTROM")
# shellcheck disable=SC2086
row $mline

starts=()
for i in 1 2 3 4 5; do
  read -r _ ms _ < <(measure start 0 "$WORK/title.in" -- "$VARLETO" --seed 1 --stdio)
  starts+=("$ms")
done
sorted=$(printf '%s\n' "${starts[@]}" | sort -n)
echo "start to first frame: best $(head -n 1 <<<"$sorted") ms, median $(sed -n 3p <<<"$sorted") ms" \
  "(runs: ${starts[*]})"

# The goal: the game's title, presented the default way, at most half of
# Maelstrom's CPU (each with its X server's share) and a quarter of its peak
# memory. Maelstrom idles when no window manager hands it the focus, so the
# two are compared once more under openbox.
ratio() {
  read -r _ _ cpu x _ peak <<<"$1"
  read -r _ _ mcpu mx _ mpeak <<<"$2"
  awk -v c="$cpu" -v x="$x" -v p="$peak" -v mc="$mcpu" -v mx="$mx" -v mp="$mpeak" -v what="$3" 'BEGIN {
    printf "%s: CPU with the X server %.3f / %.3f = %.2f (goal <= 0.5), peak memory %.1f / %.1f MiB = %.2f (goal <= 0.25)\n",
      what, c + x, mc + mx, (mc + mx > 0 ? (c + x) / (mc + mx) : 0), p, mp, p / mp
  }'
}
start_window_manager
# shellcheck disable=SC2086
wm_ours=$(measure "title,default,openbox" "$SECONDS_EACH" "$WORK/title.in" -- "$VARLETO" --seed 1 --stdio)
row $wm_ours
# shellcheck disable=SC2086
wm_full=$(measure "title,fullscreen,openbox" "$SECONDS_EACH" "$WORK/title.in" -- \
  "$VARLETO" --seed 1 --stdio --fullscreen)
row $wm_full
# Maelstrom opens in fullscreen by itself where a window manager runs.
wm_mael=$(measure --window Maelstrom "maelstrom,title,openbox" "$SECONDS_EACH" /dev/null -- "$MAELSTROM")
# shellcheck disable=SC2086
row $wm_mael
ratio "$ours" "$mline" "title against Maelstrom's, no window manager (Maelstrom unfocused, idle)"
ratio "$wm_ours" "$wm_mael" "title in its window against Maelstrom's in fullscreen, under openbox"
ratio "$wm_full" "$wm_mael" "title against Maelstrom's, both in fullscreen under openbox"
