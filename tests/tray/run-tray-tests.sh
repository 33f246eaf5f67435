#!/usr/bin/env bash
# Runs the tray test program through run-e2e-tests.sh (private session bus and keyring), inside a
# network namespace of its own when one can be made: the host program always listens on UDP 57890,
# and a host already running on this machine (a developer's own, another test's) must neither
# block the test nor be reached by its phone. The namespace has only its loopback interface, which
# the test's phone uses. Without the rights to make one, the test runs in the machine's network
# and fails at start when the port is taken.
# Usage: run-tray-tests.sh <path of druvel_tray_tests> [gtest arguments...]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
runner="$here/../e2e/run-e2e-tests.sh"

# The desktop around the host: a window manager and a tray (the runner checks the rest).
for tool in openbox trayer; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    if [[ "${CI:-}" == "true" ]]; then
      echo "tray test: $tool is not installed; it is required when CI=true" >&2
      exit 1
    fi
    echo "tray test skipped: $tool is not installed (scripts/setup-deps installs it)"
    exit 77
  fi
done

if [[ "${1:-}" == "--inside-namespace" ]]; then
  shift
  ip link set lo up
  exec bash "$runner" "$@"
fi

if command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 && unshare -n true 2>/dev/null; then
  exec unshare -n bash "$0" --inside-namespace "$@"
fi
exec bash "$runner" "$@"
