#!/usr/bin/env bash
# A game started as from Explorer (Wine's start: no console, no standard
# streams): what it says on its way goes to log.txt in the data folder, and
# nothing waits for the player. No sound device: one line in the log, no
# box, the game plays its ticks and ends by itself. A record saved by
# Notepad (UTF-16 with its mark, CRLF, a blank line) is the game's record; a
# record that is no number is said in the log. With --mute no sound device
# is opened at all; a run that says nothing leaves no log.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine_env.sh"
wrapper=$(mktemp "${TMPDIR:-/tmp}/varleto-wine.XXXXXX")
printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$WINE" "$EXE" >"$wrapper"
chmod +x "$wrapper"
source "$here/../window/lib.sh" "$wrapper"
trap 'cleanup; rm -f "$wrapper"' EXIT
start_display
data=$APPDATA_UNIX/Varleto
log=$data/log.txt
trace=$WORK/trace.jsonl
wintrace="Z:${trace//\//\\}"

# as_from_explorer DRIVER ARGS...: runs the game through Wine's start, waits
# for its end (no box may hold it), expects status 0.
as_from_explorer() {
  local driver=$1
  shift
  rm -f "$trace"
  SDL_AUDIODRIVER=$driver "$WINE" start /wait /unix "$EXE" --seed 3 --ticks 60 \
    --trace "$wintrace" "$@" </dev/null >"$WORK/start.out" 2>&1 &
  GAME_PID=$!
  wait_for_end 60
  [ "$GAME_STATUS" -eq 0 ] || fail "$*: status $GAME_STATUS"
  [ "$(wc -l <"$trace")" -eq 60 ] || fail "$*: the game played $(wc -l <"$trace") ticks, not 60"
}
first_record() { head -n 1 "$trace" | grep -Eo '"recorde":[0-9]+' | grep -Eo '[0-9]+$'; }

rm -rf "$data"
mkdir -p "$data"
# Notepad's "Unicode": UTF-16 little-endian with its mark, CRLF, a blank line.
printf '\xff\xfe9\x000\x000\x000\x000\x00\r\x00\n\x00\r\x00\n\x00' >"$data/record"
as_from_explorer nonexistent
[ "$(first_record)" = 90000 ] || fail "the game started from record $(first_record), not Notepad's 90000"
[ -f "$log" ] || fail "no log.txt in $data after a run without sound: $(ls "$data")"
[ "$(grep -c '^varleto: Sound cannot be initialized: ' "$log")" -eq 1 ] &&
  [ "$(wc -l <"$log")" -eq 1 ] || fail "the log of a run without sound holds: $(cat "$log")"

rm -f "$log"
printf 'noventa mil\r\n' >"$data/record"
as_from_explorer nonexistent --mute
[ "$(first_record)" = 5000 ] || fail "a record that is no number started the game from $(first_record)"
grep -q "^varleto: the kept record .*record does not hold one whole number" "$log" ||
  fail "the record that is no number is not in the log: $(cat "$log" 2>/dev/null)"
! grep -qi sound "$log" || fail "--mute opened a sound device: $(cat "$log")"

rm -f "$log"
printf '12345\n' >"$data/record"
as_from_explorer dummy
[ ! -e "$log" ] || fail "a run that said nothing left a log: $(cat "$log")"
rm -rf "$data"
echo "PASS: without a console, no sound device and an unreadable record are said in log.txt and nothing waits; Notepad's record is read; --mute opens no device"
