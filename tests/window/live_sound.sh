#!/usr/bin/env bash
# The sound a game makes in the window is the sound of its video: a replay
# played in the window with SDL's disk driver (which writes every frame the
# game mixes for its sound device into a pipe, read at a sound card's pace)
# and the same replay written as a lossless video give the same samples, at
# full volume, but for the moment the device started before the first tick.
# With --mute no device is opened at all.
source "$(dirname "$0")/lib.sh"
require_tools ffmpeg python3
start_display
replays=$(dirname "$0")/../../docs/replays
check=$(dirname "$0")/live_sound_check.py

# Seven seconds of the two-lives game: the title, the start, the first shots
# and meteors broken.
awk '$1 ~ /^[0-9]+$/ && $1 >= 420 { exit } { print }' "$replays/window-2-lives.rep" >"$WORK/cut.rep"
echo "420 quit" >>"$WORK/cut.rep"
"$VARLETO" --replay "$WORK/cut.rep" --video "$WORK/cut.mkv" --quiet || fail "no video of the replay"
ffmpeg -v error -i "$WORK/cut.mkv" -map 0:a -f s16le -acodec pcm_s16le "$WORK/video.raw" ||
  fail "ffmpeg cannot read the video's sound"

# The window plays the replay to its end: ticks at 60 a second, so a few
# seconds more than the replay's seven.
played() {
  local replay=$1
  shift
  rm -f "$WORK/live.raw" "$WORK/live.pipe"
  mkfifo "$WORK/live.pipe"
  python3 "$check" pace "$WORK/live.pipe" "$WORK/live.raw" &
  local card=$!
  SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$WORK/live.pipe SDL_DISKAUDIODELAY=0 \
    start_game --replay "$replay" "$@"
  wait_for_end 60
  [ "$GAME_STATUS" -eq 0 ] || fail "the replay ended with status $GAME_STATUS"
  # A game that opened no device never opened the pipe either.
  [ -e "$WORK/live.raw" ] || exec 4>"$WORK/live.pipe" 4>&-
  wait "$card" || fail "the sound card's reader failed"
}

# A tick the machine ran late by more than the device's lead moves the
# sound from there on (a real fault shows in every try): three tries.
for try in 1 2 3; do
  played "$WORK/cut.rep"
  status=0
  python3 "$check" "$WORK/live.raw" "$WORK/video.raw" || status=$?
  [ "$status" -eq 0 ] && break
  [ "$status" -eq 2 ] || fail "the window's sound is not the video's"
  echo "note: try $try: the sound moved within the run (a late tick?); once more"
done
[ "$status" -eq 0 ] || fail "in $try runs the window's sound was never the video's"

# --mute opens no device: the disk driver never writes into the pipe. (A
# second of the title is enough to show it.)
printf 'varleto-replay 1\nseed 4242\n1 -\n60 quit\n' >"$WORK/title.rep"
played "$WORK/title.rep" --mute
[ ! -s "$WORK/live.raw" ] || fail "--mute sent sound to the device"
echo "PASS: the window's sound is the video's, sample for sample; --mute opens no device"
