#!/usr/bin/env bash
# The Windows build's whole-file writes under Wine: a file or a link
# planted under the temporary file's old name (PATH.new-PID) is neither
# followed nor overwritten, the target gets the bytes, and nothing is left
# behind; a writable file in a folder that takes no new file (an immutable
# folder here: the tests run as root, who may write any folder of mode 555)
# is written in place, by the writer and by a real run's screenshot, while a
# new name there is refused before the run. The stream a video is written
# through puts its file under the name only when committed.
source "$(dirname "$0")/wine_env.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/varleto-wine-durable.XXXXXX")
locked=
cleanup() {
  [ -z "$locked" ] || chattr -i "$locked" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

# The helper says its process id, then waits while the names it would once
# have used are planted: a link to a file of someone else's, and a file.
mkdir theirs
printf 'precious\n' >theirs/victim
printf 'theirs\n' >theirs/planted
printf '5000\n' >record
# shot.png gets a symbolic link planted, record a hard link (a file of
# theirs under the name).
for target in shot.png record; do
  coproc WRITER { "$WINE" "$HELPER" write "$target" "new $target" 2>&1; }
  read -r pid <&"${WRITER[0]}" || fail "the helper said no process id"
  pid=${pid%$'\r'}
  [[ $pid =~ ^[0-9]+$ ]] || fail "the helper's process id is \"$pid\""
  planted=$target.new-$pid
  if [ "$target" = shot.png ]; then
    ln -s "$work/theirs/victim" "$planted"
  else
    ln theirs/planted "$planted"
  fi
  echo go >&"${WRITER[1]}"
  said=$(cat <&"${WRITER[0]}" || true)
  wait "$WRITER_PID" || fail "writing $target beside $planted: $said"
  [ "$(cat "$target")" = "new $target" ] || fail "$target holds \"$(cat "$target")\""
  [ ! -L "$target" ] || fail "$target became a link"
  [ -e "$planted" ] || [ -L "$planted" ] || fail "$planted was removed"
  [ "$(cat theirs/victim)" = precious ] || fail "writing $target overwrote the planted link's file"
  [ "$(cat theirs/planted)" = theirs ] || fail "writing $target overwrote the planted file"
  [ "$(cat "$planted")" != "new $target" ] || fail "$planted was written"
  rm -f "$planted"
done
[ "$(ls | sort | tr '\n' ' ')" = "record shot.png theirs " ] ||
  fail "something was left behind: $(ls)"

# The stream a video is written through: while it is written the name
# holds what it held and the bytes are in a new file beside it (in the same
# folder, by the name's own spelling); committed, the name holds them and
# nothing is left; dropped, the name is as it was and nothing is left. A
# link is written through to its file, which is replaced.
mkdir streams
printf 'old\n' >streams/video.webm
ln -s video.webm streams/link.webm
for c in "video.webm commit" "video.webm drop" "link.webm commit"; do
  read -r name end <<<"$c"
  coproc STREAM { "$WINE" "$HELPER" stream "streams/$name" "new bytes" 2>&1; }
  read -r writing <&"${STREAM[0]}" || fail "$c: the stream said nothing"
  writing=${writing%$'\r'}
  temp=(streams/video.webm.new-*)
  [ ${#temp[@]} -eq 1 ] && [ -f "${temp[0]}" ] && [[ $writing == *"${temp[0]#streams/}" ]] ||
    fail "$c: the stream writes $writing, beside the file: $(ls streams)"
  [ "$(cat streams/video.webm)" = old ] || fail "$c: the file changed while the stream was written"
  [ "$(cat "${temp[0]}")" = "new bytes" ] || fail "$c: ${temp[0]} holds \"$(cat "${temp[0]}")\""
  echo "$end" >&"${STREAM[1]}"
  said=$(cat <&"${STREAM[0]}" || true)
  wait "$STREAM_PID" || fail "$c: $said"
  [ "$(ls streams | tr '\n' ' ')" = "link.webm video.webm " ] && [ -L streams/link.webm ] ||
    fail "$c: the folder holds $(ls -l streams)"
  if [ "$end" = commit ]; then
    [ "$(cat streams/video.webm)" = "new bytes" ] || fail "$c: the file holds $(cat streams/video.webm)"
    printf 'old\n' >streams/video.webm
  else
    [ "$(cat streams/video.webm)" = old ] || fail "$c: the file holds $(cat streams/video.webm)"
  fi
done

# A folder that takes no new file, with a writable file in it.
mkdir fixed
printf 'old\n' >fixed/shot.png
if chattr +i fixed 2>/dev/null; then
  locked=$work/fixed
  run_helper() { echo go | "$WINE" "$HELPER" write "$1" "$2" >/dev/null 2>"$work/err"; }
  run_helper fixed/shot.png 'in place' || fail "a writable file in a fixed folder: $(cat err)"
  [ "$(cat fixed/shot.png)" = 'in place' ] || fail "fixed/shot.png holds $(cat fixed/shot.png)"
  ! run_helper fixed/new.png 'new' || fail "a new file was made in a fixed folder"
  # The real program: its screenshot written in place, exit 0, no message.
  "$WINE" "$EXE" --headless --ticks 5 --screenshot 5:fixed/shot.png >out 2>err ||
    fail "a screenshot over a writable file in a fixed folder: $(cat err)"
  [ ! -s err ] || fail "the screenshot in place said: $(cat err)"
  [ "$(head -c 8 fixed/shot.png | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    fail "fixed/shot.png is no PNG"
  # A new screenshot there, at the end of a long run: refused before the
  # first tick (nothing traced), in Linux's words, with its status.
  set +e
  "$WINE" "$EXE" --headless --ticks 8900 --screenshot 8900:fixed/new.png --trace trace.jsonl \
    >out 2>err
  status=$?
  set -e
  [ "$status" -eq 1 ] && [ "$(wc -l <err)" -eq 1 ] ||
    fail "a new screenshot in a fixed folder: status $status, $(cat err)"
  grep -q '^varleto: cannot write fixed/new.png: folder fixed: .*; choose another folder' err ||
    fail "a new screenshot in a fixed folder said: $(cat err)"
  [ ! -s trace.jsonl ] ||
    fail "a new screenshot in a fixed folder was refused only after $(wc -l <trace.jsonl) ticks"
  [ "$(ls fixed | sort | tr '\n' ' ')" = "shot.png " ] ||
    fail "the fixed folder holds $(ls fixed)"
  chattr -i fixed
  locked=
  echo "PASS: planted names never followed or overwritten; a writable file in a fixed folder written in place, a new one refused before the run"
else
  echo "PASS: planted names never followed or overwritten (no immutable folders here: chattr +i refused, the fixed folder's case not run)"
fi
