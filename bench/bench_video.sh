#!/usr/bin/env bash
# How fast a replay becomes a video: the pilot's whole game to the ending
# (tests/session/pilot_to_ending.rep, 11784 ticks, 196 s of play) written in
# each format at scale 1, and the default .webm at scale 2, with every core
# the program takes (up to eight), then the default .webm on one core
# (taskset -c 0). For each: the wall time, the speed against real time, the
# CPU time, the file's size and the peak memory. Not part of CTest; run it by
# hand on a quiet machine with a release build:
#
#   cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build -j4
#   bench/bench_video.sh build/varleto
#
# The Windows build (a path ending in .exe) runs under Debian's Wine, in a
# prefix of the bench's own that is made before anything is timed:
#
#   tools/build-windows && bench/bench_video.sh build-windows/varleto/varleto.exe
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
VARLETO=$(realpath "${1:?usage: $0 PATH_TO_VARLETO}")
REPLAY="$here/../tests/session/pilot_to_ending.rep"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
WINE=()
if [[ $VARLETO == *.exe ]]; then
  export WINEPREFIX=$work/wine WINEDLLOVERRIDES=winemenubuilder.exe=d WINEDEBUG=-all
  WINE=(/usr/lib/wine/wine64)
  "${WINE[@]}" wineboot --init >/dev/null 2>&1
  trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
  "${WINE[@]}" cmd /c exit >/dev/null 2>&1
fi
SECONDS_OF_PLAY=$(awk '/ quit$/ { q = $1 } END { printf "%.1f", (q - 1) / 60 }' "$REPLAY")

echo "bench_video: the pilot's game, ${SECONDS_OF_PLAY} s of play, on $(nproc) cores"
printf '%-34s %8s %9s %9s %9s %9s\n' case wall speed cpu size memory
one() {
  local name=$1 file=$2
  shift 2
  local stats="$work/time.txt"
  /usr/bin/time -f '%e %U %S %M' -o "$stats" "$@" "${WINE[@]}" "$VARLETO" --replay "$REPLAY" \
    --video "$work/$file" --quiet "${VIDEO_ARGS[@]}"
  read -r wall user sys kb <"$stats"
  local size
  size=$(stat -c %s "$work/$file")
  awk -v n="$name" -v w="$wall" -v u="$user" -v s="$sys" -v k="$kb" -v b="$size" \
      -v p="$SECONDS_OF_PLAY" 'BEGIN {
    printf "%-34s %7.1fs %8.1fx %8.1fs %7.1fMB %7.0fMB\n", n, w, p / w, u + s, b / 1e6, k / 1024 }'
  rm -f "$work/$file"
}
VIDEO_ARGS=()
one ".webm (VP9+Opus), all cores" game.webm
one ".mp4 (H.264+AAC), all cores" game.mp4
one ".mkv (lossless), all cores" game.mkv
VIDEO_ARGS=(--video-scale 2)
one ".webm at scale 2, all cores" game.webm
VIDEO_ARGS=()
one ".webm, one core" game.webm taskset -c 0
