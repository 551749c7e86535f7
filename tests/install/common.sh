# Helpers shared by the install and package checks.

failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The expected files, one relative path a line.
expected_files() {
  grep -v '^#' "$(dirname "${BASH_SOURCE[0]}")/files.txt" | sed '/^$/d' | LC_ALL=C sort
}

# Compares a sorted list of relative paths (stdin) with files.txt.
check_file_list() {
  local where=$1 actual
  actual=$(LC_ALL=C sort)
  local missing extra
  missing=$(LC_ALL=C comm -23 <(expected_files) <(printf '%s\n' "$actual" | sed '/^$/d'))
  extra=$(LC_ALL=C comm -13 <(expected_files) <(printf '%s\n' "$actual" | sed '/^$/d'))
  [ -z "$missing" ] || fail "$where lacks: $(echo $missing)"
  [ -z "$extra" ] || fail "$where has files nobody asked for: $(echo $extra)"
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
}
