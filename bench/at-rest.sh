#!/usr/bin/env bash
# What the tray host costs at rest, on a private desktop (Xvfb, openbox, trayer) with a private
# session bus and an unlocked keyring in a temporary home, inside a network namespace of its own when
# one can be made (the host listens on UDP 57890; a host already running elsewhere on this machine is
# neither disturbed nor reached). The test client is the phone.
#
#   1. The host runs once with its console front end to pair the test client (answered "y").
#   2. The tray host starts; after a settling pause its CPU share is taken over 20 s with no phone.
#   3. The client connects and streams for 30 s on a still desktop: the frames it received after the
#      first 8 s, and the host's CPU share over those last 22 s.
#   With --repaint, then two more 20 s sessions: a window filling itself with the same colour 30 times
#   a second (frames in the session), and a control window changing its colour once a second.
#
# The CPU share is (utime + stime) of /proc/<pid>/stat over the wall time, in % of one core.
# Usage: bench/at-rest.sh [--build DIR] [--repaint]    (DIR: a Release build, default build/release,
#        with the targets druvel-host and druvel-test-client)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

if [[ "${1:-}" == "--inside-namespace" ]]; then
  shift
  ip link set lo up
  exec dbus-run-session -- bash "$0" --inside-session "$@"
fi

if [[ "${1:-}" != "--inside-session" ]]; then
  build=$root/build/release
  repaint=0
  while (($#)); do
    case "$1" in
      --build) build=$(cd "${2:?--build needs a folder}" && pwd); shift 2 ;;
      --repaint) repaint=1; shift ;;
      --help|-h) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
      *) echo "at-rest: unknown argument $1" >&2; exit 2 ;;
    esac
  done
  for program in "$build/druvel-host" "$build/tests/druvel-test-client"; do
    [[ -x "$program" ]] || { echo "at-rest: $program is missing (build the Release targets first)" >&2; exit 1; }
  done
  for tool in Xvfb openbox trayer dbus-run-session dbus-send gnome-keyring-daemon cc pkg-config; do
    command -v "$tool" >/dev/null 2>&1 || { echo "at-rest: $tool is not installed" >&2; exit 1; }
  done
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  mkdir -p "$scratch/home/.config/druvel" "$scratch/run"
  chmod 700 "$scratch/run"
  # The permissions window opens at a host's first launch: this run is about a host with no window.
  printf '{"dev.druvel.host.onboardingShown": true}\n' >"$scratch/home/.config/druvel/preferences.json"
  environment=(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL
    -u XAUTHORITY HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config"
    XDG_DATA_HOME="$scratch/home/.local/share" XDG_CACHE_HOME="$scratch/home/.cache"
    XDG_RUNTIME_DIR="$scratch/run" AT_REST_BUILD="$build" AT_REST_REPAINT="$repaint" AT_REST_WORK="$scratch")
  if command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 && unshare -n true 2>/dev/null; then
    "${environment[@]}" unshare -n bash "$0" --inside-namespace
  else
    echo "at-rest: no network namespace could be made; the host listens in this machine's network" >&2
    "${environment[@]}" dbus-run-session -- bash "$0" --inside-session
  fi
  exit
fi

# Inside the private session bus.
work=$AT_REST_WORK
host=$AT_REST_BUILD/druvel-host
client=$AT_REST_BUILD/tests/druvel-test-client
started=()
stop_all() {
  local pid
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    pid=${started[i]}
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_all EXIT

printf '%s' 'druvel-at-rest' |
  gnome-keyring-daemon --foreground --unlock --components=secrets >"$work/keyring.log" 2>&1 &
started+=($!)
for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    break
  fi
  sleep 0.1
done

Xvfb -displayfd 5 -screen 0 1280x720x24 -nolisten tcp 5>"$work/display" >"$work/xvfb.log" 2>&1 &
started+=($!)
number=
for _ in $(seq 100); do
  number=$(tr -dc 0-9 <"$work/display")
  [[ -n "$number" ]] && break
  sleep 0.1
done
[[ -n "$number" ]] || { echo "at-rest: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$number
openbox >"$work/openbox.log" 2>&1 &
started+=($!)
trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 24 >"$work/trayer.log" 2>&1 &
started+=($!)
sleep 2

# The CPU time of a process, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
ticks_per_second=$(getconf CLK_TCK)
# The CPU share, in % of one core, of `ticks` over `seconds`.
share() { awk -v t="$1" -v s="$2" -v hz="$ticks_per_second" 'BEGIN { printf "%.2f", 100 * t / hz / s }'; }
# The frames a client log shows after `from` ms of its session.
frames_after() { awk -v from="$2" '/ frame [0-9]+ stream/ { at = substr($1, 2) + 0; if (at >= from) n++ } END { print n + 0 }' "$1"; }

# 1. Pairing through the console front end.
mkfifo "$work/console.in"
"$host" --console <"$work/console.in" >"$work/console.log" 2>&1 &
console=$!
started+=($console)
exec 6>"$work/console.in"
for _ in $(seq 100); do grep -q 'Listening on UDP port' "$work/console.log" && break; sleep 0.1; done
echo p >&6
code=
for _ in $(seq 100); do
  code=$(sed -n 's/^.*Pairing code: \([0-9]\{3\} [0-9]\{3\}\).*$/\1/p' "$work/console.log" | tail -1)
  [[ -n "$code" ]] && break
  sleep 0.1
done
[[ -n "$code" ]] || { echo "at-rest: the console host showed no pairing code" >&2; cat "$work/console.log" >&2; exit 1; }
"$client" --state "$work/client.json" --pair "$code" 127.0.0.1:57890 --seconds 1 >"$work/pair.log" 2>&1 &
pairing=$!
for _ in $(seq 300); do grep -q 'to pair with this computer?' "$work/console.log" && break; sleep 0.1; done
echo y >&6
wait "$pairing" || { echo "at-rest: pairing failed" >&2; cat "$work/pair.log" >&2; exit 1; }
echo q >&6
exec 6>&-
wait "$console" || true

# 2. The tray host with no phone.
"$host" >"$work/tray.log" 2>&1 &
tray=$!
started+=($tray)
# Settled: the interface built, the tray icon docked, the listener up.
sleep 6
kill -0 "$tray" 2>/dev/null || { echo "at-rest: the tray host ended" >&2; cat "$work/tray.log" >&2; exit 1; }
before=$(cpu_ticks "$tray")
sleep 20
idle=$(share $(($(cpu_ticks "$tray") - before)) 20)

# 3. A phone on a still desktop for 30 s.
"$client" --state "$work/client.json" --connect 127.0.0.1:57890 --seconds 30 >"$work/still.log" 2>&1 &
phone=$!
sleep 8
before=$(cpu_ticks "$tray")
wait "$phone" || { echo "at-rest: the still session failed" >&2; tail -5 "$work/still.log" >&2; }
connected=$(share $(($(cpu_ticks "$tray") - before)) 22)

echo "tray host, no phone, 20 s:                  ${idle} % of a core"
echo "still desktop, 30 s: frames after 8 s:       $(frames_after "$work/still.log" 8000) (all: $(frames_after "$work/still.log" 0))"
echo "still desktop, host CPU over the last 22 s:  ${connected} % of a core"

if [[ "$AT_REST_REPAINT" == 1 ]]; then
  # A window filling itself with one colour: the same colour 30 times a second ("same"), or another
  # colour once a second ("change").
  cat >"$work/painter.c" <<'EOF'
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <xcb/xcb.h>

int main(int argc, char** argv) {
    const int same = argc > 1 && strcmp(argv[1], "same") == 0;
    xcb_connection_t* c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 300, 200, 400, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, NULL);
    xcb_map_window(c, window);
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, NULL);
    const xcb_rectangle_t all = {0, 0, 400, 300};
    const uint32_t colours[] = {0x3366cc, 0xcc6633};
    for (unsigned long i = 0;; ++i) {
        const uint32_t colour = same ? colours[0] : colours[i % 2];
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        xcb_poly_fill_rectangle(c, window, gc, 1, &all);
        xcb_flush(c);
        if (xcb_connection_has_error(c)) return 1;
        usleep(same ? 33333 : 1000000);
    }
}
EOF
  cc -O2 -o "$work/painter" "$work/painter.c" $(pkg-config --cflags --libs xcb)
  for mode in same change; do
    "$work/painter" "$mode" &
    painter=$!
    started+=($painter)
    sleep 2
    "$client" --state "$work/client.json" --connect 127.0.0.1:57890 --seconds 20 >"$work/$mode.log" 2>&1 || true
    kill "$painter" 2>/dev/null || true
    wait "$painter" 2>/dev/null || true
    sleep 2
    label="same colour 30/s"
    [[ "$mode" == change ]] && label="new colour 1/s "
    echo "${label}, 20 s: frames $(frames_after "$work/$mode.log" 0), after 8 s: $(frames_after "$work/$mode.log" 8000)"
  done
fi
