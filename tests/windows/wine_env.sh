# Shared by the tests under Wine: the Windows build, Wine, its prefix (a
# folder of the native build, never the user's ~/.wine) and the helpers.
# Source it; the test's CMake sets VARLETO_WINDOWS (build-windows/),
# WINEPREFIX, WINE and WINESERVER.
set -euo pipefail
: "${VARLETO_WINDOWS:?}" "${WINEPREFIX:?}" "${WINE:?}" "${WINESERVER:?}"
export WINEPREFIX
# Wine's menu builder would write into $HOME; its debug output stays on for
# the loader's errors (a missing DLL says so), off for the rest.
export WINEDLLOVERRIDES=winemenubuilder.exe=d
export WINEDEBUG=-all,err+module
EXE=$VARLETO_WINDOWS/varleto/varleto.exe
HELPER=$VARLETO_WINDOWS/game/varleto_test_helper.exe
WINE_USER=$(id -un)
APPDATA_UNIX=$WINEPREFIX/drive_c/users/$WINE_USER/AppData/Roaming
LOCALAPPDATA_UNIX=$WINEPREFIX/drive_c/users/$WINE_USER/AppData/Local
for f in "$EXE" "$HELPER"; do
  [ -f "$f" ] || { echo "FAIL: $f is missing: build it with tools/build-windows" >&2; exit 1; }
done
[ -x "$WINE" ] || { echo "FAIL: $WINE is missing: install wine64 (tools/setup-debian)" >&2; exit 1; }
[ -d "$WINEPREFIX/drive_c" ] || { echo "FAIL: no Wine prefix in $WINEPREFIX (the test windows.prefix makes it)" >&2; exit 1; }
