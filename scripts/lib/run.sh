# Sourced by scripts/run (and by the test of its private display): waiting for a helper, and the
# private X server for a host started where no display is set.

# Waits up to 20 s for a helper to write one line into a file; fails when the helper died first.
await_line() {
  local file=$1 pid=$2
  for _ in $(seq 200); do
    if [[ -s "$file" ]] && [[ "$(tail -c 1 "$file" | od -An -c | tr -d ' ')" == '\n' ]]; then
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# start_private_display FOLDER: starts Xvfb (1280x720, no TCP) in a session of its own, admitting
# only clients that present a fresh random cookie, and exports DISPLAY and XAUTHORITY for what is
# started after it. FOLDER must be private to the user (mode 0700): it receives the authority file
# (FOLDER/xauthority, mode 0600, read by the server and its clients alike), the display number and
# the server's log. Sets private_display_pid (empty when no server was started). Fails, with the
# server's log on standard error, when the server does not start.
#
# The X socket in /tmp/.X11-unix is open to every local user; the cookie is what keeps them out.
#
# The server does not reset when its last client leaves (-noreset): nothing else holds it open, and
# the host's first, brief connection (is the display there?) would otherwise set it resetting just
# as the host's lasting connections come, which it then refuses.
start_private_display() {
  local folder=$1 cookie number
  private_display_pid=
  cookie=$(mcookie) || return 1
  (umask 077 && : >"$folder/xauthority") || return 1
  # The server takes every cookie of its authority file, whatever display it names; the entry for
  # the real display number, which clients look for, is added once the server has chosen it.
  xauth -q -f "$folder/xauthority" add :0 MIT-MAGIC-COOKIE-1 "$cookie" || return 1
  setsid Xvfb -displayfd 3 -auth "$folder/xauthority" -screen 0 1280x720x24 -nolisten tcp -noreset \
    3>"$folder/display" 2>"$folder/xvfb.log" </dev/null &
  private_display_pid=$!
  if ! await_line "$folder/display" "$private_display_pid"; then
    cat "$folder/xvfb.log" >&2
    return 1
  fi
  number=$(head -n 1 "$folder/display")
  xauth -q -f "$folder/xauthority" add ":$number" MIT-MAGIC-COOKIE-1 "$cookie" || return 1
  export DISPLAY=":$number"
  export XAUTHORITY="$folder/xauthority"
}
