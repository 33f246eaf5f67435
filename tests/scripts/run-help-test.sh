#!/usr/bin/env bash
# scripts/run --help prints its usage and exits 0 before it installs, builds or starts anything:
# run from a copy of the script next to a setup-deps that records being called, with every tool it
# would start (Xvfb, the session bus, the keyring, the build) replaced by one that records being
# called. Once with the host built (its own usage follows) and once without.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
calls="$folder/calls"
: >"$calls"
mkdir -p "$folder/fake" "$folder/tree/scripts/lib"
for tool in Xvfb xauth dbus-daemon dbus-send gnome-keyring-daemon setsid cmake ninja apt-get sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$tool" "$calls" >"$folder/fake/$tool"
  chmod +x "$folder/fake/$tool"
done
cp "$root/scripts/run" "$folder/tree/scripts/run"
cp "$root/scripts/lib/run.sh" "$folder/tree/scripts/lib/run.sh"
printf '#!/bin/sh\necho "setup-deps $*" >>"%s"\nexit 1\n' "$calls" >"$folder/tree/scripts/setup-deps"
chmod +x "$folder/tree/scripts/setup-deps"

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

# Runs scripts/run with the given arguments and no display; its output goes to $folder/out.
run_help() {
  env -u DISPLAY PATH="$folder/fake:$PATH" "$folder/tree/scripts/run" "$@" >"$folder/out" 2>"$folder/err"
}

for arguments in "--help" "-h" "--console --help"; do
  # shellcheck disable=SC2086
  check "scripts/run $arguments exits 0" run_help $arguments
  check "scripts/run $arguments prints its usage first" grep -q '^usage: scripts/run' "$folder/out"
  check "scripts/run $arguments says how the host will be built" grep -q 'not built yet' "$folder/out"
  check "scripts/run $arguments writes nothing on standard error" test ! -s "$folder/err"
done

mkdir -p "$folder/tree/build/release"
printf '#!/bin/sh\necho "usage: druvel-host $*"\n' >"$folder/tree/build/release/druvel-host"
chmod +x "$folder/tree/build/release/druvel-host"
check "scripts/run --help with the host built exits 0" run_help --verbose --help
check "the host's own usage follows" grep -qx 'usage: druvel-host --help' "$folder/out"

if [[ -s "$calls" ]]; then
  failed=$((failed + 1))
  echo "FAILED: scripts/run --help started or installed something:" >&2
  cat "$calls" >&2
fi

echo "run --help: $passed passed, $failed failed"
((failed == 0))
