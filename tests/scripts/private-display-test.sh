#!/usr/bin/env bash
# The private X server of scripts/run admits only the holder of its cookie: the host's environment
# (DISPLAY and XAUTHORITY) connects; no cookie, a wrong cookie, and another local user (when the
# test has root's rights to be one) are refused. It does not reset when its last client leaves (a
# root property set by a client that has left is still there). Exits 77 (skipped) when a tool is
# missing, unless CI=true, where it must run.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

for tool in Xvfb xauth mcookie xdpyinfo xprop setsid; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    if [[ "${CI:-}" == true ]]; then
      echo "private display test: $tool is missing (scripts/setup-deps installs it)" >&2
      exit 1
    fi
    echo "private display test skipped: $tool is not installed (scripts/setup-deps installs it)"
    exit 77
  fi
done

folder=$(mktemp -d)
private_display_pid=
cleanup() {
  if [[ -n "$private_display_pid" ]]; then
    kill "$private_display_pid" 2>/dev/null || true
    wait "$private_display_pid" 2>/dev/null || true
  fi
  rm -rf "$folder"
}
trap cleanup EXIT

# shellcheck source=../../scripts/lib/run.sh
source "$root/scripts/lib/run.sh"
unset DISPLAY XAUTHORITY
start_private_display "$folder"

# shellcheck source=check.sh
source "$(dirname "${BASH_SOURCE[0]}")/check.sh"
connects() { timeout 20 xdpyinfo >/dev/null 2>&1; }
refused() { ! connects; }

check "the host's environment connects" connects
check "the authority file is the owner's only" test "$(stat -c %a "$XAUTHORITY")" = 600
check "a client without a cookie is refused" env XAUTHORITY=/dev/null bash -c "$(declare -f connects); ! connects"
wrong="$folder/wrong"
(umask 077 && : >"$wrong")
xauth -q -f "$wrong" add "$DISPLAY" MIT-MAGIC-COOKIE-1 "$(mcookie)"
check "a client with another cookie is refused" env XAUTHORITY="$wrong" bash -c "$(declare -f connects); ! connects"
if [[ $(id -u) -eq 0 ]]; then
  check "another local user is refused" setpriv --reuid=65534 --regid=65534 --clear-groups \
    env -u XAUTHORITY HOME=/nonexistent bash -c "$(declare -f connects); ! connects"
fi
check "the host's environment still connects" connects
xprop -root -f _DRUVEL_KEPT 8s -set _DRUVEL_KEPT kept
check "the server does not reset when its last client leaves" \
  bash -c 'xprop -root _DRUVEL_KEPT | grep -q "\"kept\""'

finish "private display"
