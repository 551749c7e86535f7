#!/usr/bin/env bash
# A recorded game replays the same at every scale and in fullscreen: the
# trace of a replay played in the window at --scale 1, 2 and 3, in
# fullscreen and through the GPU renderer is the headless one, line for line.
source "$(dirname "$0")/lib.sh"
SCREEN_W=2560
SCREEN_H=1920
start_display
start_window_manager
cat >"$WORK/game.rep" <<'REP'
varleto-replay 1
seed 606
2 1
3 -
8 U
30 UL1
31 UL
60 R1
61 R
90 L1
91 L
120 -
REP
"$VARLETO" --headless --replay "$WORK/game.rep" --ticks 300 --trace "$WORK/headless.jsonl" 2>/dev/null
[ "$(wc -l <"$WORK/headless.jsonl")" -eq 300 ] || fail "the headless run did not trace 300 ticks"
n=0
for options in "--scale 1" "--scale 2" "--scale 3" "--fullscreen" "--scale 2 --present gpu" \
  "--fullscreen --present gpu"; do
  n=$((n + 1))
  # shellcheck disable=SC2086 # the words of the options
  start_game --replay "$WORK/game.rep" --ticks 300 --tick-rate 0 --trace "$WORK/window$n.jsonl" $options
  wait_for_end 60
  [ "$GAME_STATUS" -eq 0 ] || fail "$options: the replay ended with status $GAME_STATUS"
  cmp -s "$WORK/headless.jsonl" "$WORK/window$n.jsonl" ||
    fail "$options: the trace differs from the headless one ($(cmp "$WORK/headless.jsonl" "$WORK/window$n.jsonl" | head -n 1))"
done
echo "PASS: the same trace at every scale, in fullscreen and through the GPU"
