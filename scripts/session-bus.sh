#!/usr/bin/env bash
# Runs a command on a D-Bus session bus: the one DBUS_SESSION_BUS_ADDRESS
# names when it answers (the user's own), else a bus of its own that ends
# with the command. What that bus started for the command (the keyring, the
# accessibility bus, dconf) ends with the bus, so nothing of it is left
# running; without it the first D-Bus call would start a bus for the whole
# X session, and those helpers with it.
# Usage: scripts/session-bus.sh COMMAND [ARGUMENTS...]   (exits with its status)
set -euo pipefail
answers() {
  dbus-send --session --dest=org.freedesktop.DBus --type=method_call --print-reply \
    /org/freedesktop/DBus org.freedesktop.DBus.GetId > /dev/null 2>&1
}
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && answers; then
  exec "$@"
fi
# The daemon forks into a session of its own: Ctrl-C in the terminal reaches
# the command alone, which still has its bus while it quits.
exec {info}< <(dbus-daemon --session --fork --print-address=1 --print-pid=1)
read -r -u "$info" address
read -r -u "$info" bus_pid
exec {info}<&-
trap 'kill "$bus_pid" 2> /dev/null || true' EXIT
# A handler, not an ignored signal: the command starts with the default and
# quits on Ctrl-C; this shell waits for it, then ends the bus.
trap : INT
status=0
DBUS_SESSION_BUS_ADDRESS=$address "$@" || status=$?
exit "$status"
