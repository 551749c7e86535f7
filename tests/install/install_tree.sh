#!/usr/bin/env bash
# Installs the game (the component "game") into a scratch prefix and checks
# what lands there: the exact set of files, the desktop entry, the AppStream metadata and the manual
# page each accepted by its validator, and the pieces agreeing with each other
# (program, icon and desktop id named where they are installed; one version).
#
# Usage: install_tree.sh BUILD_DIR VERSION
set -uo pipefail
build=$1
version=$2
here=$(dirname "$0")
. "$here/common.sh"

for tool in desktop-file-validate appstreamcli groff; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAIL: $tool is missing; install desktop-file-utils, appstream and groff-base (tools/setup-debian)" >&2
    exit 1
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

if ! cmake --install "$build" --prefix "$prefix" --component game >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log" >&2
  echo "FAIL: cmake --install $build failed (above)" >&2
  exit 1
fi

(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||') | check_file_list "the installed tree"
[ -x "$prefix/bin/varleto" ] || fail "bin/varleto is not executable"

# The manual page and the changelog are compressed as Debian wants them:
# gzip at its best, with no file name or time inside.
for f in share/man/man6/varleto.6.gz share/doc/varleto/changelog.gz; do
  [ -f "$prefix/$f" ] || continue
  gzip -t "$prefix/$f" 2>/dev/null || fail "$f is not a gzip file"
  flags=$(od -An -tu1 -j3 -N1 "$prefix/$f" | tr -d ' ')
  mtime=$(od -An -tu4 -j4 -N4 "$prefix/$f" | tr -d ' ')
  [ $((flags & 8)) -eq 0 ] && [ "$mtime" = 0 ] || fail "$f keeps a file name or time (gzip -n)"
done
gunzip -c "$prefix/share/man/man6/varleto.6.gz" >"$scratch/varleto.6" 2>/dev/null
# The changelog, in Debian's format, of this version.
changelog=$(gunzip -c "$prefix/share/doc/varleto/changelog.gz" 2>/dev/null)
printf '%s\n' "$changelog" | head -1 | grep -q "^varleto ($version) " ||
  fail "the changelog's first entry is not of version $version: $(printf '%s\n' "$changelog" | head -1)"
printf '%s\n' "$changelog" | grep -Eq '^ -- .+ <.+>  [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} [+-][0-9]{4}$' ||
  fail "the changelog has no trailer line (' -- Name <address>  date')"

# No placeholder of a template may survive configuring.
for f in "$prefix/share/metainfo/io.github.varleto.Varleto.metainfo.xml" "$scratch/varleto.6"; do
  if [ -f "$f" ] && grep -n '@[A-Za-z_]*@' "$f" >&2; then
    fail "${f##*/} still holds template placeholders (above)"
  fi
done
if printf '%s\n' "$changelog" | grep -n '@[A-Za-z_]*@' >&2; then
  fail "the changelog still holds template placeholders (above)"
fi

# The desktop entry: valid, and naming the installed program and icon.
desktop=$prefix/share/applications/varleto.desktop
if [ -f "$desktop" ]; then
  out=$(desktop-file-validate "$desktop" 2>&1)
  [ $? -eq 0 ] && [ -z "$out" ] || fail "desktop-file-validate: $out"
  key() { sed -n "s/^$1=//p" "$desktop"; }
  # It starts the game where it was installed, by its full path.
  [ "$(key Exec)" = "$prefix/bin/varleto" ] ||
    fail "the desktop entry runs \"$(key Exec)\", not the installed $prefix/bin/varleto"
  [ "$(key Icon)" = varleto ] || fail "the desktop entry's icon is \"$(key Icon)\", not varleto"
  for k in 'Comment\[pt_BR\]' Keywords 'Categories'; do
    [ -n "$(key "$k")" ] || fail "the desktop entry has no $k"
  done
fi

# Under a prefix with a space, the entry quotes the path, and stays valid.
odd="$scratch/a prefix"
if cmake --install "$build" --prefix "$odd" --component game >"$scratch/install2.log" 2>&1; then
  entry="$odd/share/applications/varleto.desktop"
  out=$(desktop-file-validate "$entry" 2>&1)
  [ $? -eq 0 ] && [ -z "$out" ] || fail "desktop-file-validate, under \"$odd\": $out"
  got=$(sed -n 's/^Exec=//p' "$entry")
  [ "$got" = "\"$odd/bin/varleto\"" ] || fail "under \"$odd\" the entry runs $got, not the quoted path"
else
  cat "$scratch/install2.log" >&2
  fail "cmake --install to \"$odd\" failed (above)"
fi

# The install docs/playing.md shows, into a home of its own: the game lands in
# ~/.local/bin, which a login shell of Debian's (its ~/.profile from
# /etc/skel) puts on the PATH, so that `varleto` runs from a shell.
home=$scratch/home
mkdir -p "$home"
[ -f /etc/skel/.profile ] && cp /etc/skel/.profile "$home/"
if HOME=$home cmake --install "$build" --prefix "$home/.local" --component game \
  >"$scratch/install3.log" 2>&1; then
  [ -x "$home/.local/bin/varleto" ] || fail "--prefix ~/.local put no program in ~/.local/bin"
  [ ! -e "$home/.local/games" ] || fail "--prefix ~/.local made ~/.local/games, on no one's PATH"
  if [ -f "$home/.profile" ]; then
    out=$(cd "$home" && env -i HOME="$home" PATH=/usr/bin:/bin bash -l -c 'varleto --version' 2>&1)
    [ "$out" = "varleto $version" ] ||
      fail "a login shell after the install docs/playing.md shows does not run varleto: $out"
  fi
else
  cat "$scratch/install3.log" >&2
  fail "cmake --install to ~/.local failed (above)"
fi
# The system's prefix /usr (staged under DESTDIR, as the package is): Debian's
# /usr/games, named so by the desktop entry.
if DESTDIR=$scratch/stage cmake --install "$build" --prefix /usr --component game \
  >"$scratch/install4.log" 2>&1; then
  [ -x "$scratch/stage/usr/games/varleto" ] || fail "--prefix /usr put no program in /usr/games"
  [ ! -e "$scratch/stage/usr/bin" ] || fail "--prefix /usr put something in /usr/bin"
  got=$(sed -n 's/^Exec=//p' "$scratch/stage/usr/share/applications/varleto.desktop")
  [ "$got" = /usr/games/varleto ] || fail "under /usr the entry runs $got, not /usr/games/varleto"
else
  cat "$scratch/install4.log" >&2
  fail "cmake --install to /usr under DESTDIR failed (above)"
fi

# Each icon: a PNG as wide and as high as the folder it is in says.
for size in 32 64 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/varleto.png
  [ -f "$icon" ] || continue
  sig=$(od -An -tx1 -N8 "$icon" | tr -d ' \n')
  [ "$sig" = 89504e470d0a1a0a ] || fail "$icon is not a PNG file"
  w=$(od -An -tu4 --endian=big -j16 -N4 "$icon" | tr -d ' ')
  h=$(od -An -tu4 --endian=big -j20 -N4 "$icon" | tr -d ' ')
  [ "$w" = "$size" ] && [ "$h" = "$size" ] || fail "$icon is ${w}x${h}, not ${size}x${size}"
done

# The AppStream metadata: valid, launching the installed desktop entry, and
# releasing this version.
metainfo=$prefix/share/metainfo/io.github.varleto.Varleto.metainfo.xml
if [ -f "$metainfo" ]; then
  out=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
  launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
  [ -f "$prefix/share/applications/$launchable" ] ||
    fail "the metadata launches \"$launchable\", which is not installed"
  grep -q "<release version=\"$version\"" "$metainfo" ||
    fail "the metadata has no release of version $version"
fi

# The manual page: renders without a single warning, carries this version,
# and describes every option the program has.
man=$scratch/varleto.6
if [ -f "$man" ]; then
  out=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$man" 2>&1)
  [ -z "$out" ] || fail "groff warns about the manual page: $out"
  grep -q "^\.TH VARLETO 6 .*\"varleto $version\"" "$man" || fail "the manual page is not of version $version"
  text=$(LC_ALL=C groff -man -Tascii -P-cbou "$man" 2>/dev/null | tr '\n' ' ')
  options="--seed --record --replay --headless --ticks --trace --screenshot --stdio --tick-rate --help --version"
  # Whatever else the program itself lists in its help.
  help=$("$prefix/bin/varleto" --help 2>/dev/null) &&
    options="$options $(printf '%s\n' "$help" | grep -o -- '--[a-z][a-z-]*' | sort -u)"
  for opt in $options; do
    printf '%s' "$text" | grep -q -e "$opt\b" || fail "the manual page does not describe $opt"
  done
  for section in CONTROLS OPTIONS "REPLAY FILES" "EXIT STATUS"; do
    grep -q "^\.SH \"\{0,1\}$section\"\{0,1\}$" "$man" || fail "the manual page has no $section section"
  done
fi

finish
