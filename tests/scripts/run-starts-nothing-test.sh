#!/usr/bin/env bash
# scripts/run starts nothing when it has nothing to run: --help prints its usage and exits 0, and
# a second run of a user whose host already runs (it holds its lock) says so in one line and exits
# 1, both before it installs, builds or starts anything. Run from a copy of the script next to a
# setup-deps that records being called, with every tool it would start (Xvfb, the session bus, the
# keyring, the build) replaced by one that records being called. Last, what a run that goes on to
# the build says first: a first build is announced at once, as one that takes minutes.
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
cp "$root/scripts/lib/run.sh" "$root/scripts/lib/ccache.sh" "$folder/tree/scripts/lib/"
printf '#!/bin/sh\necho "setup-deps $*" >>"%s"\nexit 1\n' "$calls" >"$folder/tree/scripts/setup-deps"
chmod +x "$folder/tree/scripts/setup-deps"

# shellcheck source=check.sh
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"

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

check_nothing_started() {
  if [[ -s "$calls" ]]; then
    failed=$((failed + 1))
    echo "FAILED: scripts/run $1 started or installed something:" >&2
    cat "$calls" >&2
    : >"$calls"
  fi
}
check_nothing_started --help

# The lock of a host of this user, in the state folder under HOME.
home="$folder/home"
lock="$home/.local/state/druvel/druvel-$(id -u).lock"
mkdir -p "$(dirname "$lock")"
: >"$lock"
run_second() {
  env -u DISPLAY -u XDG_RUNTIME_DIR -u XDG_STATE_HOME HOME="$home" PATH="$folder/fake:$PATH" \
    "$folder/tree/scripts/run" >"$folder/out" 2>"$folder/err"
}
exec 9<"$lock"
flock -n 9
status=0
run_second || status=$?
check "a second run exits 1" test "$status" -eq 1
check "a second run says why in one line" test "$(cat "$folder/err")" = \
  "druvel-host: another Druvel host is already running for this user (it holds $lock)"
check "a second run prints nothing else" test ! -s "$folder/out"
check_nothing_started "with the lock held"
exec 9<&-

# A lock file left behind with nobody holding it stops nothing: the run goes on to its setup.
run_second || true
check "a lock nobody holds is not taken for a running host" grep -q '^setup-deps' "$calls"
check "and is not reported as one" bash -c "! grep -q 'another Druvel host' '$folder/err'"

# Past the lock and setup-deps, the build: a first run (no host built yet) says at once, before the
# configuration starts, that it builds and that this takes minutes; a run that finds the host built
# says only that it builds. Here the build tool says on standard error that it was called, then
# fails, which ends the run.
printf '#!/bin/sh\nexit 0\n' >"$folder/tree/scripts/setup-deps"
mkdir -p "$folder/build-tool"
printf '#!/bin/sh\necho "cmake $*" >&2\nexit 1\n' >"$folder/build-tool/cmake"
chmod +x "$folder/build-tool/cmake"
run_build() {
  env -u DISPLAY -u XDG_RUNTIME_DIR -u XDG_STATE_HOME HOME="$folder/home-build" \
    PATH="$folder/build-tool:$folder/fake:$PATH" "$folder/tree/scripts/run" >"$folder/out" 2>"$folder/err" || true
}
rm -rf "$folder/tree/build"
run_build
check "a first run says at once that it builds and that this takes minutes" test "$(head -n 1 "$folder/err")" = \
  "run: building the host in build/release for the first time; this takes several minutes"
check "and says it before the build's configuration starts" grep -q '^cmake -S \. -B build/release' <(sed -n 2p "$folder/err")

mkdir -p "$folder/tree/build/release"
: >"$folder/tree/build/release/build.ninja"
printf '#!/bin/sh\nexit 0\n' >"$folder/tree/build/release/druvel-host"
chmod +x "$folder/tree/build/release/druvel-host"
run_build
check "a run with the host built says only that it builds" test "$(head -n 1 "$folder/err")" = \
  "run: building the host in build/release"
check "and nothing of minutes" bash -c "! grep -q 'minutes' '$folder/err'"

finish "run starts nothing"
