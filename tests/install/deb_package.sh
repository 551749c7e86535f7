#!/usr/bin/env bash
# Builds the Debian package with CPack and checks its control fields (name,
# version, architecture, section, the run-time packages it depends on) and its
# contents (exactly the installed files, under /usr).
#
# Usage: deb_package.sh BUILD_DIR VERSION OUT_DIR
# Leaves the package in OUT_DIR for the installing test.
set -uo pipefail
build=$1
version=$2
out=$3
here=$(dirname "$0")
. "$here/common.sh"

rm -rf "$out"
mkdir -p "$out"
if ! cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log" >&2
  echo "FAIL: cpack could not make the package (above)" >&2
  exit 1
fi

arch=$(dpkg --print-architecture)
debs=("$out"/*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ "${debs[0]}" != "$out/varleto_${version}_${arch}.deb" ]; then
  echo "FAIL: expected exactly varleto_${version}_${arch}.deb in $out, found: ${debs[*]##*/}" >&2
  exit 1
fi
deb=${debs[0]}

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

# Depends: the libraries the program loads, the font, and the C and C++
# runtime; version constraints, if any, are not looked at.
depends=$(field Depends | tr ',' '\n' | sed 's/(.*)//; s/^ *//; s/ *$//' | sed '/^$/d' | LC_ALL=C sort)
expected=$(printf '%s\n' libsdl2-2.0-0 libsdl2-mixer-2.0-0 libsdl2-ttf-2.0-0 \
  fontconfig fonts-dseg libc6 libstdc++6 libgcc-s1 | LC_ALL=C sort)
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
perms=$(dpkg-deb -c "$deb" | awk '$6 == "./usr/bin/varleto" { print $1, $2 }')
[ "$perms" = "-rwxr-xr-x root/root" ] || fail "usr/bin/varleto is \"$perms\", expected -rwxr-xr-x root/root"

finish
