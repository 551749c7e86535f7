#!/usr/bin/env bash
# The Wine prefix of the tests: "up" makes it (the first start of Wine takes
# a while) and starts its server and services once for all tests, with
# their output away from any test's pipes (services started by a test's
# program would hold its pipes open); "down" ends that server and every
# Wine process of this prefix (only this prefix's, which the tests started).
set -euo pipefail
: "${WINEPREFIX:?}" "${WINE:?}" "${WINESERVER:?}"
export WINEDLLOVERRIDES=winemenubuilder.exe=d WINEDEBUG=-all,err+module
case "$1" in
  up)
    mkdir -p "$WINEPREFIX"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$WINE" wineboot --init </dev/null >"$WINEPREFIX.boot.log" 2>&1 ||
        { cat "$WINEPREFIX.boot.log" >&2; exit 1; }
      "$WINESERVER" -w
    fi
    # A server of this prefix left from an earlier run (one cut short, or
    # started by hand) refuses a second: ended, and this one started anew.
    if ! "$WINESERVER" -p </dev/null >/dev/null 2>&1; then
      "$WINESERVER" -k 2>/dev/null || true
      "$WINESERVER" -w 2>/dev/null || true
      "$WINESERVER" -p </dev/null >/dev/null 2>&1
    fi
    "$WINE" cmd /c exit </dev/null >/dev/null 2>&1
    echo "Wine prefix $WINEPREFIX is up"
    ;;
  down)
    "$WINESERVER" -k 2>/dev/null || true
    ;;
esac
