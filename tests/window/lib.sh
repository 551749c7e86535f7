# Shared by the window tests: a private Xvfb display with no window manager
# (or openbox, for the tests that need one), the game started on it, and a
# clean-up that ends them all. Source it, then call start_display and
# start_game. The record the game keeps between runs goes into the test's
# own folder ($XDG_DATA_HOME/varleto/record), never the user's.
set -euo pipefail

VARLETO=${1:?usage: $0 PATH_TO_VARLETO}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/varleto-window.XXXXXX")
XVFB_PID=
WM_PID=
GAME_PID=
SCREEN_W=1280
SCREEN_H=1024

fail() {
  echo "FAIL: $*" >&2
  if [ -s "$WORK/game.err" ]; then
    echo "--- the game's standard error:" >&2
    cat "$WORK/game.err" >&2
  fi
  exit 1
}

cleanup() {
  # Only what this script started, by its process id.
  if [ -n "$GAME_PID" ] && kill -0 "$GAME_PID" 2>/dev/null; then
    # A message box runs in a child process of the game: end it first, while
    # it is still known as the game's child.
    pkill -KILL -P "$GAME_PID" 2>/dev/null || true
    kill -KILL "$GAME_PID" 2>/dev/null || true
  fi
  if [ -n "$WM_PID" ]; then
    kill "$WM_PID" 2>/dev/null || true
    wait "$WM_PID" 2>/dev/null || true
  fi
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
export XDG_DATA_HOME="$WORK/data"

for tool in Xvfb xdotool xwininfo xprop; do
  command -v "$tool" >/dev/null || fail "$tool is missing: install the Debian packages xvfb, xdotool and x11-utils"
done

# A program that cannot even say its version is broken: that fails the test.
if ! "$VARLETO" --version >/dev/null 2>&1 || [ -z "$("$VARLETO" --version 2>/dev/null)" ]; then
  fail "$VARLETO --version fails or says nothing"
fi

# Starts Xvfb on the first free display from :90 on. Two tests may pick the
# same number at once: the server writes its number to fd 3 only once it
# listens on that display, so the one that lost knows it and tries the next.
start_display() {
  local n i
  for n in $(seq 90 189); do
    { [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; } && continue
    : >"$WORK/displayfd"
    Xvfb ":$n" -displayfd 3 -screen 0 "${SCREEN_W}x${SCREEN_H}x24" -nolisten tcp -noreset \
      3>"$WORK/displayfd" >"$WORK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    for i in $(seq 200); do
      if [ -s "$WORK/displayfd" ]; then
        export DISPLAY=":$n"
        return 0
      fi
      kill -0 "$XVFB_PID" 2>/dev/null || break
      sleep 0.05
    done
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=
  done
  fail "no free X display between :90 and :189 could be started"
}

# Starts openbox on the display (fullscreen is asked of a window manager) and
# waits until it manages the screen; with an argument, openbox reads that
# configuration file instead of its own.
start_window_manager() {
  command -v openbox >/dev/null || {
    echo "SKIP: openbox is missing (the Debian package openbox)"
    exit 77
  }
  openbox --sm-disable ${1:+--config-file "$1"} >"$WORK/openbox.log" 2>&1 &
  WM_PID=$!
  local i
  for i in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    kill -0 "$WM_PID" 2>/dev/null || break
    sleep 0.05
  done
  fail "openbox did not start: $(cat "$WORK/openbox.log")"
}

# Starts the game with the given arguments; its standard error goes to
# $WORK/game.err, its standard input from GAME_STDIN if set. Sound plays on SDL's silent driver unless SDL_AUDIODRIVER
# is set already.
start_game() {
  # In a sanitizer build: the display's GL driver (Mesa) leaves a few objects
  # allocated in modules that are unloaded before the leak check runs, so no
  # suppression can name them. Leaks stay checked by the tests that run the
  # devices on SDL's dummy driver; here only memory errors and undefined
  # behaviour stop the game.
  local ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
  export ASAN_OPTIONS
  SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy} "$VARLETO" "$@" <"${GAME_STDIN:-/dev/null}" >"$WORK/game.out" 2>"$WORK/game.err" &
  GAME_PID=$!
}

# Starts the game in lock-step (--seed 7 --stdio, and the given arguments),
# its input lines written to descriptor 3, and waits for its window; it
# keeps its screenshot of tick 40 in $WORK/tick40.png.
start_stepped_game() {
  rm -f "$WORK/in" "$WORK/tick40.png"
  mkfifo "$WORK/in"
  GAME_STDIN=$WORK/in start_game --seed 7 --stdio "$@" --screenshot "40:$WORK/tick40.png"
  exec 3>"$WORK/in"
  wait_for 10 "game window" game_window_open
}

# Steps the stepped game to tick 40 and waits for its screenshot of that
# tick. The game waits for its next line then; the X server is given time to
# finish drawing.
step_to_tick_40() {
  local i
  for i in $(seq 40); do echo - >&3; done
  traced() { [ "$(wc -l <"$WORK/game.out")" -ge 40 ] && [ -s "$WORK/tick40.png" ]; }
  wait_for 20 "40 ticks" traced
  sleep 0.5
}

# Ends the stepped game with a quit line and expects status 0.
quit_stepped_game() {
  echo quit >&3
  exec 3>&-
  wait_for_end 5
  [ "$GAME_STATUS" -eq 0 ] || fail "quit ended the game with status $GAME_STATUS"
}

# The top-level windows named Varleto, one id a line. Without a window
# manager every top-level window is a child of the root; with one, a child of
# its frame.
varleto_windows() {
  xwininfo -root -tree | awk '/^ +0x[0-9a-f]+ "Varleto"/ { print $1 }'
}

# The geometry of a window on the screen: "X Y WIDTH HEIGHT".
window_geometry() {
  xwininfo -id "$1" | awk -F': *' '
    /Absolute upper-left X/ { x = $2 } /Absolute upper-left Y/ { y = $2 }
    /^ *Width/ { w = $2 } /^ *Height/ { h = $2 }
    END { print x, y, w, h }'
}

# The game's own window: the top-level Varleto window that is not a dialog.
game_window() {
  local w
  for w in $(varleto_windows); do
    if ! xprop -id "$w" _NET_WM_WINDOW_TYPE | grep -q DIALOG; then
      echo "$w"
      return 0
    fi
  done
  return 1
}

# Waits until the condition (a command) holds, checking every 50 ms for at
# most the given number of seconds; fails with the message otherwise.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local i
  for i in $(seq $((seconds * 20))); do
    "$@" >/dev/null && return 0
    if [ -n "$GAME_PID" ] && ! kill -0 "$GAME_PID" 2>/dev/null; then
      fail "the game ended while waiting for $what"
    fi
    sleep 0.05
  done
  fail "no $what after ${seconds} s"
}

game_window_open() {
  local w
  w=$(game_window) || return 1
  xwininfo -id "$w" | grep -q 'Map State: IsViewable'
}

# Waits at most the given number of seconds for the game to end and sets
# GAME_STATUS to its exit status. Fails if it is still running then.
wait_for_end() {
  local seconds=$1 i
  for i in $(seq $((seconds * 20))); do
    if ! kill -0 "$GAME_PID" 2>/dev/null; then
      GAME_STATUS=0
      wait "$GAME_PID" || GAME_STATUS=$?
      GAME_PID=
      return 0
    fi
    sleep 0.05
  done
  fail "the game still runs ${seconds} s later"
}

# Presses Escape and expects the game to end at once with status 0.
escape_ends_the_game() {
  xdotool key Escape
  wait_for_end 1
  [ "$GAME_STATUS" -eq 0 ] || fail "Escape ended the game with status $GAME_STATUS, expected 0"
}

# Whether the game's window has the keyboard focus.
game_has_focus() {
  local w
  w=$(game_window) || return 1
  [ "$(xdotool getwindowfocus)" = "$((w))" ]
}

# Exits with 77 (the test is skipped) unless every named tool is installed.
require_tools() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIP: $tool is missing (ImageMagick: the Debian package imagemagick)"
      exit 77
    fi
  done
}

# Writes what the game's window shows now to the given PNG file.
capture_window() {
  import -window "$(game_window)" "PNG24:$1"
}

# The number of pixels of exactly the given colour (e.g. 'rgb(50,255,50)')
# inside the region WxH+X+Y of a picture.
pixels_of_colour() {
  convert "$1" -crop "$2" +repage -fill black +opaque "$3" -fill white -opaque "$3" \
    -format '%[fx:round(w*h*mean)]' info:
}

# Whether the game's window shows the title's logo at (179, 100), every one of
# its own pixels: white is its transparent colour, so outside the white the
# window must hold exactly the logo's. The mask is made once.
logo_shown() {
  local logo
  logo=$(dirname "${BASH_SOURCE[0]}")/../../assets/icones/logo.png
  [ -f "$WORK/logo_mask.png" ] || convert "$logo" -fill black +opaque white "$WORK/logo_mask.png"
  capture_window "$WORK/shown.png"
  convert "$WORK/shown.png" -crop 442x408+179+100 +repage "$WORK/logo_mask.png" \
    -compose lighten -composite "$WORK/logo_seen.png"
  compare -metric AE "$WORK/logo_seen.png" "$logo" null: >/dev/null 2>&1
}
