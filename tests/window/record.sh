#!/usr/bin/env bash
# The record kept between games ($XDG_DATA_HOME/varleto/record, here in the
# test's own folder): a game played in the window starts from it; a file
# that is not a record counts as 5000, with one line on standard error, and
# stays as it is; replays, the lock-step control and headless runs neither
# read it nor write it; --record writes the start record into the replay,
# and replaying that starts from it. (A new record being written is checked
# by the session's tests, which can play a whole game quickly.)
source "$(dirname "$0")/lib.sh"
start_display
kept=$XDG_DATA_HOME/varleto/record
mkdir -p "$(dirname "$kept")"
first_record() { head -n 1 "$1" | grep -Eo '"recorde":[0-9]+' | grep -Eo '[0-9]+$'; }
ticks_traced() { [ -s "$WORK/trace.jsonl" ] && [ "$(wc -l <"$WORK/trace.jsonl")" -ge 5 ]; }

# Played from the devices: the kept record is the start record, and it is
# written into the replay that --record makes.
echo 12345 >"$kept"
start_game --seed 7 --trace "$WORK/trace.jsonl" --record "$WORK/played.rep"
wait_for 10 "ticks in the trace" ticks_traced
escape_ends_the_game
[ "$(first_record "$WORK/trace.jsonl")" = 12345 ] ||
  fail "the game started from record $(first_record "$WORK/trace.jsonl"), expected the kept 12345"
[ "$(cat "$kept")" = 12345 ] || fail "the kept record changed to $(cat "$kept") without a new record"
[ ! -s "$WORK/game.err" ] || fail "said something: $(cat "$WORK/game.err")"
grep -v '^#' "$WORK/played.rep" | sed -n 3p | grep -qx 'record 12345' ||
  fail "the replay does not start from record 12345: $(head -n 4 "$WORK/played.rep")"
"$VARLETO" --headless --replay "$WORK/played.rep" --trace "$WORK/replayed.jsonl"
[ "$(first_record "$WORK/replayed.jsonl")" = 12345 ] ||
  fail "the replay started from record $(first_record "$WORK/replayed.jsonl"), expected 12345"

# Not a record: 5000, one line that names the file, and the file kept.
for bad in "lixo" "4999" "" "12 34"; do
  printf '%s\n' "$bad" >"$kept"
  rm -f "$WORK/trace.jsonl"
  start_game --seed 7 --trace "$WORK/trace.jsonl"
  wait_for 10 "ticks in the trace" ticks_traced
  escape_ends_the_game
  [ "$(first_record "$WORK/trace.jsonl")" = 5000 ] ||
    fail "a kept record \"$bad\" gave a start record of $(first_record "$WORK/trace.jsonl"), expected 5000"
  [ "$(wc -l <"$WORK/game.err")" -eq 1 ] && grep -qF "$kept" "$WORK/game.err" ||
    fail "a kept record \"$bad\": expected one line naming the file, got: $(cat "$WORK/game.err")"
  [ "$(cat "$kept")" = "$bad" ] || fail "a kept record \"$bad\" was overwritten without a new record"
done

# Nothing kept: the game starts from 5000, says nothing, and makes no file
# when it ends without a new record.
rm -rf "$XDG_DATA_HOME"
rm -f "$WORK/trace.jsonl"
start_game --seed 7 --trace "$WORK/trace.jsonl"
wait_for 10 "ticks in the trace" ticks_traced
escape_ends_the_game
[ "$(first_record "$WORK/trace.jsonl")" = 5000 ] || fail "with no record kept the game started from $(first_record "$WORK/trace.jsonl")"
[ ! -s "$WORK/game.err" ] || fail "with no record kept it said: $(cat "$WORK/game.err")"
[ ! -e "$XDG_DATA_HOME" ] || fail "a game without a new record created $(find "$XDG_DATA_HOME")"

# A replay and the lock-step control in the window, and a headless run, do
# not read the kept record (they start from 5000) and leave it alone.
mkdir -p "$(dirname "$kept")"
echo 12345 >"$kept"
touch -d '2001-01-01' "$kept"
before=$(stat -c %Y "$kept")
printf 'varleto-replay 1\nseed 7\n1 -\n' >"$WORK/title.rep"
for options in "--replay $WORK/title.rep" "--stdio" "--headless --ticks 5"; do
  rm -f "$WORK/trace.jsonl"
  # shellcheck disable=SC2086 # the words of the options
  GAME_STDIN=$([ "$options" = --stdio ] && echo "$WORK/five" || echo /dev/null)
  seq 5 | sed 's/.*/-/' >"$WORK/five"
  # shellcheck disable=SC2086
  start_game $options --trace "$WORK/trace.jsonl"
  wait_for 10 "ticks in the trace ($options)" ticks_traced
  if kill -0 "$GAME_PID" 2>/dev/null; then escape_ends_the_game; else wait_for_end 5; fi
  GAME_STDIN=
  [ "$(first_record "$WORK/trace.jsonl")" = 5000 ] ||
    fail "$options read the kept record: it started from $(first_record "$WORK/trace.jsonl")"
  [ "$(stat -c %Y "$kept")" = "$before" ] && [ "$(cat "$kept")" = 12345 ] ||
    fail "$options touched the kept record"
done
echo "PASS: the kept record is the start record of a game from the devices only; bad files count as 5000 and stay"
