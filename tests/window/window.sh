#!/usr/bin/env bash
# The game window on a plain X display with no window manager: exactly one
# window named Varleto, 800 x 600, centred on the screen, without decorations
# (a window manager is asked for none), holding the keyboard focus; the game
# ticks there, and Escape ends it at once with status 0.
source "$(dirname "$0")/lib.sh"
start_display
# SDL asks a window manager for no decorations through the Motif hints, but
# only on a display where that atom exists, as it does wherever a window
# manager runs. Make it exist here too.
xprop -root -f _MOTIF_WM_HINTS 32c -set _MOTIF_WM_HINTS 0
start_game --seed 7 --trace "$WORK/trace.jsonl"
wait_for 10 "game window" game_window_open
# Time for a second window to show up, were there one.
sleep 1

count=$(varleto_windows | wc -l)
[ "$count" -eq 1 ] || fail "$count top-level windows named Varleto, expected 1"
w=$(game_window)
info=$(xwininfo -id "$w")
field() { awk -F': *' -v k="$1" '$1 ~ k { print $2 }' <<<"$info"; }
x=$(field 'Absolute upper-left X')
y=$(field 'Absolute upper-left Y')
width=$(field 'Width')
height=$(field 'Height')
border=$(field 'Border width')
[ "$width" -eq 800 ] && [ "$height" -eq 600 ] || fail "the window is ${width}x${height}, expected 800x600"
ex=$(((SCREEN_W - 800) / 2))
ey=$(((SCREEN_H - 600) / 2))
[ "$x" -eq "$ex" ] && [ "$y" -eq "$ey" ] || fail "the window is at ($x, $y), expected ($ex, $ey), centred"
[ "$border" -eq 0 ] || fail "the window has a border of $border pixels"
# Motif hints: flags 2 (decorations given), decorations 0 (none at all).
hints=$(xprop -id "$w" _MOTIF_WM_HINTS)
grep -Eq '= 0x2, 0x0,' <<<"$hints" || fail "the window does not ask for no decorations: $hints"
game_has_focus || fail "the window does not have the keyboard focus"

# The game runs: ticks go by at the paced rate, with no window manager.
ticks_now() { [ -s "$WORK/trace.jsonl" ] && tail -n 1 "$WORK/trace.jsonl" | grep -Eo '^\{"tick":[0-9]+' | grep -Eo '[0-9]+$'; }
wait_for 5 "ticks in the trace" ticks_now

escape_ends_the_game
last=$(tail -n 1 "$WORK/trace.jsonl")
grep -q '"modo":1,' <<<"$last" || fail "expected the title when Escape was pressed: $last"
echo "PASS: one undecorated 800x600 window at ($x, $y), focused; Escape ends it with status 0"
