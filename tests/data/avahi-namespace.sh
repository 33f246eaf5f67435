#!/bin/sh
# Runs inside `unshare -nm`: a private /run, a veth pair with TEST-NET addresses, a system bus of our
# own on a socket in $1, and avahi-daemon on the veth pair only. Nothing leaves the namespace. On
# TERM it stops both daemons and exits. USR1 stops avahi-daemon and USR2 starts it again (the bus
# stays), each writing "stopped" or "running" to $1/avahi-state once done. HUP stops the bus and
# avahi-daemon, writing "bus stopped"; ALRM starts both again on the same socket, writing "running".
# "running" (and "ready" in $1/started) is written once avahi-daemon holds its name on the bus;
# "failed" when it exited or did not take its name in time (its output is in $1/avahi.log).
set -eu
dir=$1
mount -t tmpfs tmpfs /run
mkdir -p /run/avahi-daemon /run/dbus
ip link set lo up
ip link add veth0 type veth peer name veth1
ip addr add 192.0.2.1/24 dev veth0
ip addr add 192.0.2.2/24 dev veth1
ip link set veth0 up multicast on
ip link set veth1 up multicast on

cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
cat >"$dir/avahi.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=veth0,veth1
enable-dbus=yes
[publish]
publish-hinfo=no
publish-workstation=no
CONF

export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system_bus_socket"
startBus() {
    rm -f "$dir/system_bus_socket"
    dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile &
    bus=$!
    i=0
    while [ ! -S "$dir/system_bus_socket" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
}
# True while the avahi-daemon started last runs (one that exited is a zombie until waited for).
avahiAlive() {
    state=$(sed -n 's/^[^)]*) \(.\).*/\1/p' /proc/$avahi/stat 2>/dev/null || :)
    [ -n "$state" ] && [ "$state" != Z ]
}
# Waits for the daemon to be on the bus before saying it runs, so that a stop asked for next never
# lands while it is still starting: killed between creating its PID file and writing it, avahi-daemon
# leaves an empty one, and every later start in this /run then refuses ("Daemon already running on
# PID 0"). Once on the bus it has its signal handlers and removes its PID file when stopped.
startAvahi() {
    avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$dir/avahi.conf" >>"$dir/avahi.log" 2>&1 &
    avahi=$!
    i=0
    until dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Avahi 2>/dev/null | grep -q 'boolean true'; do
        if ! avahiAlive || [ $i -ge 200 ]; then
            echo failed >"$dir/avahi-state"
            return 0
        fi
        sleep 0.05
        i=$((i + 1))
    done
    echo running >"$dir/avahi-state"
}
stopAvahi() {
    kill $avahi 2>/dev/null || :
    wait $avahi 2>/dev/null || :
    echo stopped >"$dir/avahi-state"
}
stopBus() {
    kill $bus 2>/dev/null || :
    wait $bus 2>/dev/null || :
    bus=
    kill $avahi 2>/dev/null || :
    wait $avahi 2>/dev/null || :
    echo "bus stopped" >"$dir/avahi-state"
}
startBusAndAvahi() {
    startBus
    startAvahi
}
startBus
startAvahi
trap 'kill $avahi $bus 2>/dev/null || :; wait; exit 0' TERM INT
trap stopAvahi USR1
trap startAvahi USR2
trap stopBus HUP
trap startBusAndAvahi ALRM
echo ready >"$dir/started"
# A trapped signal ends a wait early: wait again for as long as the bus runs, or while it is stopped
# on purpose.
while :; do
    if [ -z "$bus" ]; then
        sleep 0.1 &
        wait $! || :
    elif kill -0 $bus 2>/dev/null; then
        wait $bus || :
    else
        break
    fi
done
