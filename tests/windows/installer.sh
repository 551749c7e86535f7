#!/usr/bin/env bash
# The installer under Wine, silently: /S installs for this user into
# %LOCALAPPDATA%\Programs\Varleto with a Start-menu shortcut and an entry in
# Apps & features (with its size); the installed game runs; the uninstaller
# (/S) removes everything it installed and leaves the record. /D= installs
# elsewhere, /AllUsers into Program Files; a second install goes where the
# first is, in its mode. Both programs have the game's icon and start
# without elevation (Wine's user is an administrator: what the installer
# does for others, elevating itself, is not seen here).
source "$(dirname "$0")/wine_env.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }
setup=$(ls "$VARLETO_WINDOWS"/varleto-*-windows-x64-setup.exe 2>/dev/null | head -n 1)
[ -f "$setup" ] || fail "no installer in $VARLETO_WINDOWS: build it with tools/build-windows"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Varleto'
machine_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Varleto'
ico=$VARLETO_WINDOWS/game/generated/varleto.ico
resources() { /usr/bin/python3 "$(dirname "$0")/pe_resources.py" "$@"; }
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
  local folder=$1 winfolder=$2 key=${3:-$key}
  for f in varleto.exe SDL2.dll README.txt uninstall.exe licences/SDL2.txt \
           licences/varleto.txt licences/copyright.txt \
           licences/README.txt licences/FFmpeg.txt licences/x264.txt licences/libvpx.txt \
           licences/opus.txt; do
    [ -f "$folder/$f" ] || fail "$f was not installed into $folder"
  done
  [ -f "$menu" ] || fail "no Start-menu shortcut"
  "$WINE" reg query "$key" /v UninstallString 2>/dev/null | grep -qF "$winfolder\\uninstall.exe" ||
    fail "no uninstall entry naming $winfolder\\uninstall.exe"
  # Its size in KiB, as Apps & features shows it: the installed files'.
  local size files
  size=$("$WINE" reg query "$key" /v EstimatedSize 2>/dev/null | tr -d '\r' |
         sed -n 's/.*REG_DWORD[[:space:]]*0x\([0-9a-fA-F]*\).*/\1/p')
  [ -n "$size" ] || fail "the uninstall entry has no EstimatedSize"
  files=$(find "$folder" -type f ! -name uninstall.exe -printf '%s\n' | awk '{s += $1} END {print int(s / 1024)}')
  [ $((16#$size)) -ge "$files" ] && [ $((16#$size)) -le $((files * 11 / 10 + 200)) ] ||
    fail "EstimatedSize is $((16#$size)) KiB, the installed files are $files KiB"
  [ "$(resources icons "$folder/uninstall.exe")" = "$(resources icons "$ico")" ] ||
    fail "the uninstaller's icon is not the game's: $(resources icons "$folder/uninstall.exe")"
  [ "$(resources level "$folder/uninstall.exe")" = asInvoker ] ||
    fail "the uninstaller asks for $(resources level "$folder/uninstall.exe"), not asInvoker"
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
varleto/licences/
varleto/licences/FFmpeg.txt
varleto/licences/README.txt
varleto/licences/SDL2.txt
varleto/licences/copyright.txt
varleto/licences/libvpx.txt
varleto/licences/opus.txt
varleto/licences/varleto.txt
varleto/licences/x264.txt
varleto/varleto.exe'
[ "$listed" = "$expected" ] || fail "the zip holds: $listed"

# The setup program: the game's icon, every image of it (16 to 256 px), and
# no elevation asked for by its manifest.
images=$(resources icons "$ico")
for size in 16 24 32 48 256; do
  grep -q "^${size}x$size " <<<"$images" || fail "the game's icon has no $size px image: $images"
done
[ "$(resources icons "$setup")" = "$images" ] ||
  fail "the setup program's icon is not the game's: $(resources icons "$setup")"
[ "$(resources level "$setup")" = asInvoker ] ||
  fail "the setup program asks for $(resources level "$setup"), not asInvoker"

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

# An update goes where the installed copy is: into the folder of /D=, with
# one uninstall entry, and no second copy in the default folder.
"$WINE" "$setup" /S '/D=C:\Jogos\Varleto' || fail "the install with /D= failed"
"$WINE" "$setup" /S || fail "the second install failed"
[ ! -e "$folder" ] || fail "the second install made a second copy in $folder"
check_install "$WINEPREFIX/drive_c/Jogos/Varleto" 'C:\Jogos\Varleto'
check_uninstall "$WINEPREFIX/drive_c/Jogos/Varleto"

# For all users: Program Files and the machine's entry; an update stays so.
everyone="$WINEPREFIX/drive_c/Program Files/Varleto"
rm -rf "$everyone"
"$WINE" "$setup" /S /AllUsers || fail "the install for all users failed"
"$WINE" "$setup" /S || fail "the second install over the one for all users failed"
[ ! -e "$folder" ] || fail "the install over the one for all users made a copy in $folder"
! "$WINE" reg query "$key" >/dev/null 2>&1 ||
  fail "the install over the one for all users made an entry for this user"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Varleto.lnk"
check_install "$everyone" 'C:\Program Files\Varleto' "$machine_key"
uninstall=$("$WINE" reg query "$machine_key" /v QuietUninstallString | tr -d '\r' |
            sed -n 's/.*REG_SZ[[:space:]]*//p')
[[ "$uninstall" == *'uninstall.exe" /AllUsers /S' ]] || fail "the entry's uninstaller is $uninstall"
"$WINE" "$everyone/uninstall.exe" /AllUsers /S || fail "the uninstaller for all users failed"
wait_until gone "$everyone" || fail "the uninstaller left $(find "$everyone")"
wait_until gone "$menu" || fail "the uninstaller left the Start-menu shortcut for all users"
! "$WINE" reg query "$machine_key" >/dev/null 2>&1 || fail "the uninstaller left the machine's entry"
rm -rf "$WINEPREFIX/drive_c/Jogos" "$APPDATA_UNIX/Varleto"
echo "PASS: /S installs for the user, with /D= and for all users, an update over each in place, the game runs, /S uninstalls all but the record; the game's icon, no elevation asked"
