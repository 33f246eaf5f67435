#!/usr/bin/env bash
# Runs the end-to-end test program inside a private session bus with an unlocked gnome-keyring in a
# temporary home, so that the host's identity and paired devices go to a keyring of the test's own,
# never the user's. The password is piped to the daemon (an empty one would make it prompt). The
# program starts its own Xvfb. The daemon is stopped by its process id.
# Usage: run-e2e-tests.sh <path of druvel_e2e_tests> [gtest arguments...]
# (bench_e2e_loopback runs itself the same way: run-e2e-tests.sh <its path> [seconds])
# Exit status 77 means skipped (tools missing, outside CI).
set -euo pipefail

if [[ "${1:-}" == "--inside-session" ]]; then
  shift
  printf '%s' 'druvel-e2e-test' |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$XDG_RUNTIME_DIR/keyring.log" 2>&1 &
  daemon=$!
  stop_daemon() {
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  }
  trap stop_daemon EXIT

  # Wait (bounded) until the daemon owns the Secret Service name; asking whether a name has an owner
  # starts nothing, unlike a call to the service would.
  owned=0
  for _ in $(seq 100); do
    if ! kill -0 "$daemon" 2>/dev/null; then
      break
    fi
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
      owned=1
      break
    fi
    sleep 0.1
  done
  if ((owned == 0)); then
    echo "e2e test: gnome-keyring-daemon did not come up" >&2
    cat "$XDG_RUNTIME_DIR/keyring.log" >&2 || true
    exit 1
  fi

  set +e
  DRUVEL_E2E_KEYRING=1 "$@"
  status=$?
  set -e
  exit "$status"
fi

binary=${1:?usage: run-e2e-tests.sh <program> [arguments...]}
shift

skip() {
  if [[ "${CI:-}" == "true" ]]; then
    echo "e2e test: $1; it is required when CI=true" >&2
    exit 1
  fi
  echo "e2e test skipped: $1"
  exit 77
}

for tool in dbus-run-session dbus-send gnome-keyring-daemon Xvfb; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/setup-deps installs it)"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/run"
chmod 700 "$scratch/run"
env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL \
  HOME="$scratch/home" \
  XDG_DATA_HOME="$scratch/home/.local/share" \
  XDG_CONFIG_HOME="$scratch/home/.config" \
  XDG_CACHE_HOME="$scratch/home/.cache" \
  XDG_RUNTIME_DIR="$scratch/run" \
  dbus-run-session -- bash "$0" --inside-session "$binary" "$@"
