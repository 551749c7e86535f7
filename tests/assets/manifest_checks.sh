#!/usr/bin/env bash
# The manifest guards the assets: on a copy of assets/, a missing file and a
# file of another length stop the build's check (cmake/embed_assets.cmake) with
# the file's name, and two pictures of the same size swapped are found by
# their content hashes (tools/check_assets.py). The intact copy passes both.
#   manifest_checks.sh CMAKE PYTHON SOURCE_DIR
set -uo pipefail
CMAKE=$1
PYTHON=$2
SRC=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/varleto-assets.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}
fresh() {
  rm -rf "$work/assets"
  cp -r "$SRC/assets" "$work/assets"
}
build_check() { "$CMAKE" -DASSETS="$work/assets" -P "$SRC/cmake/embed_assets.cmake" >"$work/out" 2>&1; }
content_check() { "$PYTHON" "$SRC/tools/check_assets.py" "$work/assets" >"$work/out" 2>&1; }

fresh
build_check || fail "the build's check refuses the intact assets: $(cat "$work/out")"
content_check || fail "check_assets.py refuses the intact assets: $(cat "$work/out")"

rm "$work/assets/efeitos/efeito10_bola.png"
if build_check; then
  fail "a missing picture passes the build's check"
elif ! grep -q "efeitos/efeito10_bola.png: missing" "$work/out"; then
  fail "the build's check does not name the missing file: $(cat "$work/out")"
fi

fresh
head -c 100 "$SRC/assets/sons/tiro.wav" >"$work/assets/sons/tiro.wav"
if build_check; then
  fail "a cut-off sound passes the build's check"
elif ! grep -q "sons/tiro.wav: 100 bytes" "$work/out"; then
  fail "the build's check does not name the cut-off file: $(cat "$work/out")"
fi

# Two pictures of one size (the two large ships), each in the other's place.
fresh
mv "$work/assets/icones/nave03.png" "$work/swap.png"
mv "$work/assets/icones/nave04.png" "$work/assets/icones/nave03.png"
mv "$work/swap.png" "$work/assets/icones/nave04.png"
# Same length, so that only the contents tell them apart.
for f in nave03 nave04; do
  truncate -s "$(stat -c %s "$SRC/assets/icones/$f.png")" "$work/assets/icones/$f.png"
done
build_check || fail "the build's check looks at contents: $(cat "$work/out")"
if content_check; then
  fail "two swapped pictures pass check_assets.py"
else
  for f in icones/nave03.png icones/nave04.png; do
    grep -q "$f: its contents are not those" "$work/out" || fail "check_assets.py does not name $f: $(cat "$work/out")"
  done
fi

[ $status -eq 0 ] && echo "PASS: missing, cut-off and swapped files are found and named"
exit $status
