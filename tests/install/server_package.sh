#!/usr/bin/env bash
# The score server's Debian package, made by deb_package.sh: its control
# fields, its contents (the program, the page's whole site, the unit, the
# manual page and the documents, and the settings file in /etc/default as a
# file the operator's changes survive upgrades in), and the unit as shipped.
#
# Then lintian and hardening-check on it (deb_lint.sh). While the page's site
# is not built there is no such package: skipped, unless REQUIRE is ON.
#
# Usage: server_package.sh PACKAGE_DIR VERSION SITE_DIR UNIT REQUIRE
set -uo pipefail
dir=$1
version=$2
site=$3
unit=$4
require=${5:-OFF}
here=$(dirname "$0")
. "$here/common.sh"

arch=$(dpkg --print-architecture)
deb=$dir/varleto-server_${version}_${arch}.deb
if [ ! -f "$deb" ]; then
  if [ ! -f "$site/index.html" ] && [ "$require" != ON ]; then
    echo "skipped: the page's site $site is not built, so there is no server package; run tools/build-web"
    exit 77
  fi
  echo "FAIL: $deb is missing; the deb_package test makes it" >&2
  exit 1
fi
field() { dpkg-deb -f "$deb" "$1"; }
while read -r name want; do
  got=$(field "$name")
  [ "$got" = "$want" ] || fail "$name is \"$got\", expected \"$want\""
done <<EOF2
Package varleto-server
Version $version
Architecture $arch
Section net
EOF2
# Depends: what dpkg-shlibdeps found the program to link, the C library
# among them.
field Depends | tr ',' '\n' | grep -q '^ *libc6\b' || fail "Depends lacks libc6: $(field Depends)"

contents=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '/$' | sed '/^$/d')
expected=$( (grep -v '^#' "$here/files-server.txt" | sed '/^$/d; s|^|usr/|'
  echo etc/default/varleto-server
  (cd "$site" && find . -type f | sed 's|^\./|usr/share/varleto/site/|')) | LC_ALL=C sort)
missing=$(LC_ALL=C comm -23 <(echo "$expected") <(printf '%s\n' "$contents" | LC_ALL=C sort))
extra=$(LC_ALL=C comm -13 <(echo "$expected") <(printf '%s\n' "$contents" | LC_ALL=C sort))
[ -z "$missing" ] || fail "the server package lacks: $(echo $missing)"
[ -z "$extra" ] || fail "the server package has files nobody asked for: $(echo $extra)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/root"
dpkg-deb -e "$deb" "$scratch/control"
[ "$(cat "$scratch/control/conffiles" 2>/dev/null)" = /etc/default/varleto-server ] ||
  fail "the package's conffiles are \"$(cat "$scratch/control/conffiles" 2>/dev/null)\", not /etc/default/varleto-server"
cmp -s "$unit" "$scratch/root/usr/lib/systemd/system/varleto-server.service" ||
  fail "the packaged unit is not $unit"
cmp -s "$site/index.html" "$scratch/root/usr/share/varleto/site/index.html" ||
  fail "the packaged site's index.html is not the one in $site"
perms=$(dpkg-deb -c "$deb" | awk '$6 == "./usr/bin/varleto-server" { print $1, $2 }')
[ "$perms" = "-rwxr-xr-x root/root" ] || fail "usr/bin/varleto-server is \"$perms\", expected -rwxr-xr-x root/root"

# The manual page: renders without a warning, and describes every option
# that the program's help lists.
man=$scratch/root/usr/share/man/man1/varleto-server.1.gz
if [ -f "$man" ]; then
  gunzip -c "$man" >"$scratch/varleto-server.1"
  out=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$scratch/varleto-server.1" 2>&1)
  [ -z "$out" ] || fail "groff warns about the server's manual page: $out"
  text=$(LC_ALL=C groff -man -Tascii -P-cbou "$scratch/varleto-server.1" 2>/dev/null | tr '\n' ' ')
  help=$("$scratch/root/usr/bin/varleto-server" --help 2>&1)
  options=$(printf '%s\n' "$help" | grep -o -- '--[a-z][a-z-]*' | sort -u)
  [ -n "$options" ] || fail "varleto-server --help lists no option: $help"
  for opt in $options; do
    printf '%s' "$text" | grep -q -e "$opt\b" || fail "the server's manual page does not describe $opt"
  done
fi

bash "$here/deb_lint.sh" "$dir" "$version" varleto-server:usr/bin/varleto-server ||
  fail "lintian or hardening-check found faults in the server package (above)"

finish
