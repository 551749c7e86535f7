#!/usr/bin/env bash
# A game started as from Explorer (Wine's start: no console, no standard
# streams) that cannot start says why in a message box, and waits for OK
# before it ends with its status; the same failure with standard error
# leading somewhere says it there in one line and shows no box.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine_env.sh"
wrapper=$(mktemp "${TMPDIR:-/tmp}/varleto-wine.XXXXXX")
printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$WINE" "$EXE" >"$wrapper"
chmod +x "$wrapper"
source "$here/../window/lib.sh" "$wrapper"
trap 'cleanup; rm -f "$wrapper"' EXIT
start_display
windows_named_varleto() { [ -n "$(varleto_windows)" ]; }
no_windows_named_varleto() { [ -z "$(varleto_windows)" ]; }

# What: the arguments, SDL's video driver, the exit status.
cases=(
  "no window to open||nowhere|1"
  "a bad option|--scale 9||2"
)
for c in "${cases[@]}"; do
  IFS='|' read -r what args driver expected <<<"$c"
  # shellcheck disable=SC2086 # the words of the case
  SDL_VIDEODRIVER=$driver "$WINE" start /wait /unix "$EXE" $args </dev/null >"$WORK/game.err" 2>&1 &
  GAME_PID=$!
  wait_for 20 "a message box for $what" windows_named_varleto
  box=$(varleto_windows | head -n 1)
  [ "$(window_geometry "$box" | cut -d' ' -f3-)" != "800 600" ] ||
    fail "$what: the window named Varleto is the game's, not a message box"
  kill -0 "$GAME_PID" 2>/dev/null || fail "$what: the game ended before OK"
  # OK, as a player presses it: Return over the box, again while the box is
  # there (a box still taking its focus may miss the first). Wine 10 closes
  # the box on the key's press, so the release may find no window.
  game_runs() { kill -0 "$GAME_PID" 2>/dev/null; }
  for try in 1 2 3 4 5; do
    game_runs && [ -n "$(varleto_windows)" ] || break
    xdotool mousemove --window "$box" 10 10 2>/dev/null || true
    xdotool windowfocus --sync "$box" 2>/dev/null || true
    xdotool key --window "$box" Return 2>/dev/null || true
    for i in $(seq 20); do game_runs || break; sleep 0.05; done
  done
  wait_for_end 10
  [ "$GAME_STATUS" -eq "$expected" ] ||
    fail "$what: status $GAME_STATUS after OK, expected $expected"
  # The box gone from the screen before the next case looks for its own
  # (Wine 10 lets start return while the ended program's windows go).
  wait_for 10 "the box of $what to go" no_windows_named_varleto
done

# Standard error handed over: the message there, no box to wait for.
set +e
SDL_VIDEODRIVER=nowhere timeout 60 "$WINE" "$EXE" </dev/null >"$WORK/out" 2>"$WORK/err"
status=$?
set -e
[ "$status" -eq 1 ] || fail "the window's failure with standard error redirected: status $status"
[ "$(wc -l <"$WORK/err")" -eq 1 ] && grep -q '^varleto: cannot open the game window' "$WORK/err" ||
  fail "the window's failure said: $(cat "$WORK/err")"
echo "PASS: a game started without a console shows why it cannot start in a message box; redirected, it says so on standard error"
