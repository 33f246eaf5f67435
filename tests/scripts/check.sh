# Sourced by the shell tests: `check WHAT COMMAND...` counts COMMAND's success as a pass and its
# failure as a failure (said on standard error with WHAT); `finish NAME` prints the plain closing line
# and returns non-zero when anything failed.
passed=0
failed=0
check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what" >&2
  fi
}
finish() {
  echo "$1: $passed passed, $failed failed"
  ((failed == 0))
}
