#!/usr/bin/env bash
# The Windows build's videos under Wine, decoded by Debian's ffmpeg: the
# lossless .mkv of a recorded game's stretch holds the very frames and sound
# of the native build's (the frames' count the stretch's); the .webm's frames
# stay above 38 dB against them; the .mp4, under a Unicode name, has its
# index before the pictures (the muxer read the file back through its
# name); a run that fails leaves the name as it was and nothing beside it; the progress lines go to standard error.
source "$(dirname "$0")/wine_env.sh"
NATIVE=${1:?usage: $0 NATIVE_VARLETO}
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/varleto-wine-video.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
cp "$SOURCE/docs/replays/window-14-lives.rep" game.rep
# A death and what follows it: ticks 3400 to 3500, 101 frames.
stretch=(--replay game.rep --video-from 3400 --video-to 3500)
frames=101
frame_bytes=$((800 * 600 * 3))

"$WINE" "$EXE" "${stretch[@]}" --video windows.mkv --quiet >out 2>err ||
  fail "the .mkv: $(cat err)"
[ ! -s err ] || fail "the quiet .mkv said: $(cat err)"
"$NATIVE" "${stretch[@]}" --video native.mkv --quiet 2>err || fail "the native .mkv: $(cat err)"
pictures() { ffmpeg -v error -i "$1" -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -; }
sound() { ffmpeg -v error -i "$1" -map 0:a -f s16le -; }
pictures windows.mkv >windows.rgb
pictures native.mkv >native.rgb
[ "$(stat -c %s windows.rgb)" -eq $((frames * frame_bytes)) ] ||
  fail "the .mkv decodes to $(($(stat -c %s windows.rgb) / frame_bytes)) frames, not $frames"
cmp -s windows.rgb native.rgb || fail "the .mkv's frames differ from the native build's"
sound windows.mkv >windows.pcm
sound native.mkv >native.pcm
[ -s windows.pcm ] && cmp -s windows.pcm native.pcm ||
  fail "the .mkv's sound differs from the native build's ($(stat -c %s windows.pcm) and $(stat -c %s native.pcm) bytes)"
rm -f windows.rgb native.rgb windows.pcm native.pcm

# The .webm, with its progress lines (standard error is a file here: whole
# lines, no bar), each frame against the lossless one.
"$WINE" "$EXE" "${stretch[@]}" --video windows.webm >out 2>err || fail "the .webm: $(cat err)"
grep -q '^varleto: video tick [0-9]* of 8927, ' err || fail "the .webm's progress: $(cat err)"
grep -q "^varleto: wrote the video windows.webm: $frames frames" err ||
  fail "the .webm's last line: $(tail -n 1 err)"
! grep -q $'\r\|\033' err || fail "the progress to a file was redrawn like a terminal's"
probe() {
  ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames -of csv=p=0 "$1" |
    tr '\n' ' '
}
[[ "$(probe windows.webm)" == "vp9,$frames opus,"* ]] || fail "the .webm holds $(probe windows.webm)"
least=$(ffmpeg -nostats -i windows.webm -i native.mkv \
  -lavfi '[0:v]format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr' -f null - 2>&1 |
  sed -n 's/.*PSNR.* min:\([0-9.]*\).*/\1/p')
[ -n "$least" ] || fail "no PSNR for the .webm"
python3 -c "import sys; sys.exit(float('$least') < 38)" ||
  fail "a frame of the .webm is at $least dB against the lossless one"

# The .mp4 under a Unicode name in a Unicode folder: whole, its index
# first (the muxer moved it there, reading the file back by its name).
mkdir vídeos
mp4=vídeos/corrida-ação.mp4
"$WINE" "$EXE" "${stretch[@]}" --video "$mp4" --quiet 2>err || fail "the .mp4: $(cat err)"
[[ "$(probe "$mp4")" == "h264,$frames aac,"* ]] || fail "the .mp4 holds $(probe "$mp4")"
python3 - "$mp4" <<'EOF' || fail "the .mp4's index is not before its pictures"
import struct, sys
boxes = []
with open(sys.argv[1], "rb") as f:
    while head := f.read(8):
        size, kind = struct.unpack(">I4s", head)
        if size == 1:
            size = struct.unpack(">Q", f.read(8))[0] - 8
        boxes.append(kind)
        f.seek(size - 8, 1)
sys.exit(not (b"moov" in boxes and b"mdat" in boxes and boxes.index(b"moov") < boxes.index(b"mdat")))
EOF
# Again over it (the file that is there is replaced through its final
# path, which the muxer opens again as well).
"$WINE" "$EXE" --replay game.rep --video-from 1 --video-to 60 --video "$mp4" --quiet 2>err ||
  fail "the .mp4 over the first: $(cat err)"
[[ "$(probe "$mp4")" == "h264,60 aac,"* ]] || fail "the second .mp4 holds $(probe "$mp4")"
[ "$(ls vídeos)" = corrida-ação.mp4 ] || fail "left beside the .mp4: $(ls vídeos)"

# A run that fails (a replay whose check says another state: it drifts):
# status 1, the file that was there untouched, nothing left beside it.
sed '0,/ check /s/\( check \)[0-9a-f]\{16\}/\10123456789abcdef/' \
  "$SOURCE/docs/replays/window-2-lives.rep" >drifts.rep
! cmp -s drifts.rep "$SOURCE/docs/replays/window-2-lives.rep" || fail "no check to change in the replay"
echo keep >kept.webm
set +e
"$WINE" "$EXE" --replay drifts.rep --video kept.webm --quiet 2>err
status=$?
set -e
[ "$status" -eq 1 ] && grep -q drift err || fail "a replay that drifts: status $status, $(cat err)"
[ "$(cat kept.webm)" = keep ] || fail "a replay that drifts changed the video that was there"
[ "$(ls | grep -c '\.new-')" -eq 0 ] || fail "left behind: $(ls)"
echo "PASS: the Windows build's .mkv is the native one's frame for frame and sample for sample, its .webm above 38 dB, its .mp4 under a Unicode name has its index first, a failed run leaves the name alone"
