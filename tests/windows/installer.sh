#!/usr/bin/env bash
# The installer under Wine, silently: /S installs for this user into
# %LOCALAPPDATA%\Programs\Varleto with a Start-menu shortcut and an entry in
# Apps & features; the installed game runs; the uninstaller (/S) removes
# everything it installed and leaves the record. /D= installs elsewhere.
source "$(dirname "$0")/wine_env.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }
setup=$(ls "$VARLETO_WINDOWS"/varleto-*-windows-x64-setup.exe 2>/dev/null | head -n 1)
[ -f "$setup" ] || fail "no installer in $VARLETO_WINDOWS: build it with tools/build-windows"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Varleto'
menu="$APPDATA_UNIX/Microsoft/Windows/Start Menu/Programs/Varleto.lnk"
# Waits up to 60 s for a condition (the uninstaller runs on from a copy of
# itself, after the first one has returned).
wait_until() {
  local i
  for i in $(seq 600); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
gone() { [ ! -e "$1" ]; }

check_install() {
  local folder=$1 winfolder=$2
  for f in varleto.exe SDL2.dll SDL2_mixer.dll README.txt uninstall.exe licences/SDL2.txt \
           licences/varleto.txt licences/copyright.txt licences/SDL2_mixer.txt; do
    [ -f "$folder/$f" ] || fail "$f was not installed into $folder"
  done
  [ -f "$menu" ] || fail "no Start-menu shortcut"
  "$WINE" reg query "$key" /v UninstallString 2>/dev/null | grep -qF "$winfolder\\uninstall.exe" ||
    fail "no uninstall entry naming $winfolder\\uninstall.exe"
  # The installed game runs, from any folder.
  local trace
  trace=$(cd /tmp && "$WINE" "$folder/varleto.exe" --headless --seed 3 --ticks 50 --trace - | wc -l)
  [ "$trace" -eq 50 ] || fail "the installed game ran $trace ticks, not 50"
}

check_uninstall() {
  local folder=$1
  "$WINE" "$folder/uninstall.exe" /S || fail "the uninstaller failed"
  wait_until gone "$folder" || fail "the uninstaller left $(find "$folder")"
  wait_until gone "$menu" || fail "the uninstaller left the Start-menu shortcut"
  ! "$WINE" reg query "$key" >/dev/null 2>&1 || fail "the uninstaller left the uninstall entry"
  [ "$(cat "$APPDATA_UNIX/Varleto/record")" = 7777 ] || fail "the uninstaller touched the record"
}

# The zip beside it: the folder varleto/ with the program, SDL's DLLs, the
# README and the licences, and nothing else.
zip=${setup%-setup.exe}.zip
listed=$(/usr/bin/python3 -c 'import sys, zipfile
print("\n".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$zip") ||
  fail "cannot read $zip"
expected='varleto/
varleto/README.txt
varleto/SDL2.dll
varleto/SDL2_mixer.dll
varleto/licences/
varleto/licences/SDL2.txt
varleto/licences/SDL2_mixer.txt
varleto/licences/copyright.txt
varleto/licences/varleto.txt
varleto/varleto.exe'
[ "$listed" = "$expected" ] || fail "the zip holds: $listed"

mkdir -p "$APPDATA_UNIX/Varleto"
echo 7777 >"$APPDATA_UNIX/Varleto/record"

# Per user, the default folder.
folder=$LOCALAPPDATA_UNIX/Programs/Varleto
rm -rf "$folder"
"$WINE" "$setup" /S || fail "the silent install failed"
check_install "$folder" "C:\\users\\$WINE_USER\\AppData\\Local\\Programs\\Varleto"
check_uninstall "$folder"

# Into a folder of one's own, with /D= (last on the command line, and as
# NSIS reads it unquoted: Wine quotes an argument with a space, so none here).
rm -rf "$WINEPREFIX/drive_c/Jogos"
"$WINE" "$setup" /S '/D=C:\Jogos\Varleto-Espacial' || fail "the install with /D= failed"
check_install "$WINEPREFIX/drive_c/Jogos/Varleto-Espacial" 'C:\Jogos\Varleto-Espacial'
check_uninstall "$WINEPREFIX/drive_c/Jogos/Varleto-Espacial"
rm -rf "$WINEPREFIX/drive_c/Jogos" "$APPDATA_UNIX/Varleto"
echo "PASS: /S installs for the user and with /D=, the game runs, /S uninstalls all but the record"
