#!/usr/bin/env bash
# Builds the Debian packages with CPack and checks the game's control fields
# (name, version, architecture, section, the run-time packages it depends on)
# and its contents (exactly the installed files, under /usr). With SITE_DIR,
# the tree builds the score server, whose package (with the page's site from
# SITE_DIR) is made as well, for server_package.sh to look into; while the
# site is not built, only the game's is made, unless REQUIRE is ON
# (VARLETO_REQUIRE_ALL_TESTS), which makes that a failure.
#
# Usage: deb_package.sh BUILD_DIR VERSION OUT_DIR [SITE_DIR REQUIRE]
# Leaves the packages in OUT_DIR for the tests that look at them.
set -uo pipefail
build=$1
version=$2
out=$3
site=${4:-}
require=${5:-OFF}
here=$(dirname "$0")
. "$here/common.sh"

rm -rf "$out"
mkdir -p "$out"
with_server=
if [ -n "$site" ]; then
  if [ -f "$site/index.html" ]; then
    with_server=1
  elif [ "$require" = ON ]; then
    echo "FAIL: the page's site $site is not built, so the server's package cannot be made; run tools/build-web (or configure with -DVARLETO_SITE_DIR= naming a built site)" >&2
    exit 1
  else
    echo "note: $site/index.html is missing (run tools/build-web): making the game's package only"
  fi
fi
# Packaging as `cmake --build BUILD --target package` does: without the site
# the game's package is made all the same, and one line says why the
# server's is not.
if ! cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log" >&2
  echo "FAIL: cpack could not make the package (above)" >&2
  exit 1
fi
skipped=$(grep -c 'varleto-server package skipped' "$out/cpack.log")
if [ -n "$site" ] && [ -z "$with_server" ] && [ "$skipped" -ne 1 ]; then
  fail "packaging without the site did not say so in one line: $(cat "$out/cpack.log")"
fi
[ -z "$with_server" ] || [ "$skipped" -eq 0 ] || fail "packaging with the site said it was missing"
# The agents' packages (the Python module and the C library), when the tree
# builds the module.
agents_debs=
if grep -q python3-varleto "$build/CPackConfig.cmake"; then
  agents_debs="python3-varleto_${version}_$(dpkg --print-architecture).deb libvarleto-agents-dev_${version}_$(dpkg --print-architecture).deb"
fi
# With the site built, packaging as if it were not: the game's package alone,
# and the line.
if [ -n "$with_server" ]; then
  nosite=$out/without-site
  mkdir -p "$nosite/empty"
  if cpack --config "$build/CPackConfig.cmake" -B "$nosite" -D "CPACK_VARLETO_SITE_DIR=$nosite/empty" \
    >"$nosite/cpack.log" 2>&1; then
    made=$(cd "$nosite" && ls -- *.deb 2>/dev/null | LC_ALL=C sort | tr '\n' ' ')
    [ "$made" = "$(printf '%s\n' $agents_debs "varleto_${version}_$(dpkg --print-architecture).deb" | LC_ALL=C sort | tr '\n' ' ')" ] ||
      fail "without the site cpack made: ${made:-nothing}, expected the game's package alone${agents_debs:+ and $agents_debs}"
    [ "$(grep -c 'varleto-server package skipped' "$nosite/cpack.log")" -eq 1 ] ||
      fail "packaging without the site did not say so in one line: $(cat "$nosite/cpack.log")"
  else
    cat "$nosite/cpack.log" >&2
    fail "without the site cpack failed instead of making the game's package (above)"
  fi
  rm -rf "$nosite"
fi

arch=$(dpkg --print-architecture)
expected_debs="varleto_${version}_${arch}.deb $agents_debs"
[ -z "$with_server" ] || expected_debs="$expected_debs varleto-server_${version}_${arch}.deb"
found_debs=$(cd "$out" && ls -- *.deb 2>/dev/null | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
if [ "$found_debs" != "$(printf '%s\n' $expected_debs | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')" ]; then
  echo "FAIL: expected exactly $expected_debs in $out, found: ${found_debs:-nothing}" >&2
  exit 1
fi
deb=$out/varleto_${version}_${arch}.deb

field() { dpkg-deb -f "$deb" "$1"; }
while read -r name want; do
  got=$(field "$name")
  [ "$got" = "$want" ] || fail "$name is \"$got\", expected \"$want\""
done <<EOF
Package varleto
Version $version
Architecture $arch
Section games
Priority optional
EOF
for name in Maintainer Description; do
  [ -n "$(field "$name")" ] || fail "the package has no $name"
done

# Depends: the libraries the program loads (SDL2's, FFmpeg's), the font, and the C and C++
# runtime; version constraints, if any, are not looked at.
depends=$(field Depends | tr ',' '\n' | sed 's/(.*)//; s/^ *//; s/ *$//' | sed '/^$/d' | LC_ALL=C sort)
ffmpeg_libs=$(for lib in libavcodec libavformat libavutil libswscale libswresample; do
  echo "$lib$(pkg-config --modversion "$lib" | cut -d. -f1)"; done)
expected=$(printf '%s\n' libsdl2-2.0-0 libsdl2-ttf-2.0-0 \
  fontconfig fonts-dseg libc6 libstdc++6 libgcc-s1 $ffmpeg_libs | LC_ALL=C sort)
missing=$(LC_ALL=C comm -23 <(echo "$expected") <(echo "$depends"))
extra=$(LC_ALL=C comm -13 <(echo "$expected") <(echo "$depends"))
[ -z "$missing" ] || fail "Depends lacks: $(echo $missing) (Depends: $(field Depends))"
[ -z "$extra" ] || fail "Depends has unexpected packages: $(echo $extra)"

# Contents: every file under /usr, exactly the installed set.
contents=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./||')
outside=$(printf '%s\n' "$contents" | grep -v -e '^usr/' -e '^$')
[ -z "$outside" ] || fail "the package puts files outside /usr: $(echo $outside)"
printf '%s\n' "$contents" | grep -v '/$' | grep '^usr/' | sed 's|^usr/||' |
  check_file_list "the package"

# The program is executable and owned by root.
perms=$(dpkg-deb -c "$deb" | awk '$6 == "./usr/games/varleto" { print $1, $2 }')
[ "$perms" = "-rwxr-xr-x root/root" ] || fail "usr/games/varleto is \"$perms\", expected -rwxr-xr-x root/root"

# The desktop entry starts the game where the package puts it.
exec_line=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/applications/varleto.desktop |
  sed -n 's/^Exec=//p')
[ "$exec_line" = /usr/games/varleto ] || fail "the packaged desktop entry runs \"$exec_line\", not /usr/games/varleto"

finish
