#!/usr/bin/env bash
# Runs the Secret Service cases of the security tests against real services, never the user's own:
#  1. with the session bus pointing at a socket that does not exist (SecretServiceUnreachable.*), to
#     show that every operation fails with the "service unavailable" status and nothing is written;
#  2. inside a private dbus-run-session whose HOME and XDG folders are in a temporary folder, with
#     gnome-keyring-daemon started in the foreground and unlocked by a password on its standard input
#     (an empty password would make it prompt). --unlock creates the "login" keyring there and makes
#     it the default collection, where the items are written (SecretServiceKeyring.*); then the daemon
#     is stopped with SIGSTOP, so that calls reach the bus but are never answered, and every call
#     must give up at its deadline (SecretServiceKeyringStalled.*); the last cases
#     (SecretServiceKeyringLocked.*) lock it and show that nothing gets through a locked keyring and
#     that no lookup asks for it to be unlocked (a bus monitor watches for unlock requests), while
#     the identity at start-up does ask (SecretServiceKeyringLockedStartUp.*);
#  3. the same with a daemon that has no default collection at all (SecretServiceNoDefaultCollection.*),
#     as for a user who never set up a keyring: nothing can be written;
#  4. a login keyring made with a password, whose daemon is then stopped: the cases
#     (SecretServiceKeyringPrompt.*) start a daemon of their own that finds it locked and asks their
#     scripted prompter to unlock it; they run with GLib criticals fatal, and the prompts put up on
#     the bus are counted (one per unlock the cases ask for, none for a retry while one is up).
#     Each daemon is stopped by its process id.
# Usage: run-keyring-tests.sh <path of druvel_security_tests>
# Exit status 77 means skipped (tools missing, outside CI).
set -euo pipefail

# Runs the cases matching a filter and fails unless at least one ran and none was skipped, so that a
# wrong filter or a missing setting cannot pass unnoticed.
run_cases() {
  local suite=$1 filter=$2 binary=$3 log
  log=$(mktemp)
  set +e
  DRUVEL_KEYRING_TEST=$suite "$binary" --gtest_filter="$filter" 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  set -e
  if ((status == 0)) && { ! grep -q '^\[  PASSED  \] [1-9]' "$log" || grep -q '^\[  SKIPPED \]' "$log"; }; then
    echo "keyring test: the cases matching $filter did not all run" >&2
    status=1
  fi
  rm -f "$log"
  return "$status"
}

if [[ "${1:-}" == "--inside-session" ]]; then
  binary=$2
  keyring=$3
  if [[ "$keyring" == "login" || "$keyring" == "prompt" ]]; then
    printf '%s' 'druvel-keyring-test' |
      gnome-keyring-daemon --foreground --unlock --components=secrets >"$XDG_RUNTIME_DIR/keyring.log" 2>&1 &
  else
    # Without --unlock a fresh home gets no login keyring, so there is no default collection.
    gnome-keyring-daemon --foreground --components=secrets </dev/null >"$XDG_RUNTIME_DIR/keyring.log" 2>&1 &
  fi
  daemon=$!
  stop_daemon() {
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  }
  trap stop_daemon EXIT

  # Wait (bounded) until the daemon owns the Secret Service name. Asking whether a name has an owner
  # does not start anything, unlike a call to the service, which would make the bus launch its own.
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
    echo "keyring test: gnome-keyring-daemon did not come up" >&2
    cat "$XDG_RUNTIME_DIR/keyring.log" >&2 || true
    exit 1
  fi

  # Records the unlock requests made to the Secret Service while it runs (or the prompts shown, with
  # "Prompt" as argument); unlock_requests_seen stops it and prints how many there were.
  watch_unlock_requests() {
    local interface=org.freedesktop.Secret.Service member=Unlock
    if [[ "${1:-}" == "Prompt" ]]; then
      interface=org.freedesktop.Secret.Prompt member=Prompt
    fi
    watched_member=$member
    unlock_log="$XDG_RUNTIME_DIR/unlock-requests.log"
    : >"$unlock_log"
    dbus-monitor --session "type='method_call',interface='$interface',member='$member'" \
      >"$unlock_log" 2>&1 &
    monitor=$!
    # Attached once it has printed its own name acquisition.
    for _ in $(seq 50); do
      [[ -s "$unlock_log" ]] && break
      sleep 0.1
    done
  }
  unlock_requests_seen() {
    sleep 0.2
    kill "$monitor" 2>/dev/null || true
    wait "$monitor" 2>/dev/null || true
    grep -c "member=$watched_member" "$unlock_log" || true
  }

  if [[ "$keyring" == "login" ]]; then
    run_cases SecretServiceKeyring 'SecretServiceKeyring.*' "$binary"

    kill -STOP "$daemon"
    set +e
    run_cases SecretServiceKeyringStalled 'SecretServiceKeyringStalled.*' "$binary"
    stalled=$?
    set -e
    kill -CONT "$daemon"
    ((stalled == 0)) || exit "$stalled"

    # Last, as they leave the keyring locked.
    watch_unlock_requests
    run_cases SecretServiceKeyringLocked 'SecretServiceKeyringLocked.*' "$binary"
    seen=$(unlock_requests_seen)
    if ((seen != 0)); then
      echo "keyring test: lookups on a locked keyring asked $seen times for it to be unlocked" >&2
      exit 1
    fi
    watch_unlock_requests
    run_cases SecretServiceKeyringLockedStartUp 'SecretServiceKeyringLockedStartUp.*' "$binary"
    seen=$(unlock_requests_seen)
    if ((seen == 0)); then
      echo "keyring test: the identity at start-up did not ask for the keyring to be unlocked" >&2
      exit 1
    fi
  elif [[ "$keyring" == "prompt" ]]; then
    # The keyring file stays, locked, for the daemon the cases start.
    stop_daemon
    trap - EXIT
    if [[ ! -s "$HOME/.local/share/keyrings/login.keyring" ]]; then
      echo "keyring test: no login keyring was made" >&2
      exit 1
    fi
    watch_unlock_requests Prompt
    G_DEBUG=fatal-criticals run_cases SecretServiceKeyringPrompt 'SecretServiceKeyringPrompt.*' "$binary"
    seen=$(unlock_requests_seen)
    if ((seen != 3)); then
      echo "keyring test: the prompt cases put up $seen prompts, not 3" >&2
      exit 1
    fi
  else
    run_cases SecretServiceNoDefaultCollection 'SecretServiceNoDefaultCollection.*' "$binary"
  fi
  exit
fi

binary=${1:?usage: run-keyring-tests.sh <druvel_security_tests>}

skip() {
  if [[ "${CI:-}" == "true" ]]; then
    echo "keyring test: $1; it is required when CI=true" >&2
    exit 1
  fi
  echo "keyring test skipped: $1"
  exit 77
}

for tool in dbus-run-session dbus-send dbus-monitor gnome-keyring-daemon; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/setup-deps installs it)"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Phase 1: no Secret Service at all. DISPLAY is cleared so that no bus is auto-launched.
DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/no-such-bus" DISPLAY= WAYLAND_DISPLAY= \
  run_cases SecretServiceUnreachable 'SecretServiceUnreachable.*' "$binary"

# A private bus and keyring daemon in a home of its own under the scratch folder.
private_session() {
  local name=$1
  mkdir -p "$scratch/$name/home" "$scratch/$name/run"
  chmod 700 "$scratch/$name/run"
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL \
    HOME="$scratch/$name/home" \
    XDG_DATA_HOME="$scratch/$name/home/.local/share" \
    XDG_CONFIG_HOME="$scratch/$name/home/.config" \
    XDG_CACHE_HOME="$scratch/$name/home/.cache" \
    XDG_RUNTIME_DIR="$scratch/$name/run" \
    dbus-run-session -- bash "$0" --inside-session "$binary" "$name"
}

# Phase 2: an unlocked login keyring.
private_session login

# Phase 3: a keyring daemon with no default collection to write to (a user who never set one up).
private_session none

# Phase 4: a locked login keyring whose unlock prompts are answered late, or cancelled.
private_session prompt
