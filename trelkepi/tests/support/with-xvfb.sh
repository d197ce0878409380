#!/bin/sh
# Runs a command as a Qt client of an X server of its own (Xvfb): DISPLAY names it,
# QT_QPA_PLATFORM=xcb, and the server is ended afterwards. Its clients reach it through its
# abstract socket alone, so it makes nothing in /tmp/.X11-unix.
#     with-xvfb.sh <command> [arguments]
set -eu
support=$(dirname "$0")
. "$support/server-of-its-own.sh"
server_folder trelk-xvfb
# The server writes its display number to its standard output once it takes connections.
start_server sh -c 'exec Xvfb -displayfd 1 -nolisten tcp -nolisten unix >"$0/display" 2>"$0/xvfb.log"' "$runtime"
# The display counts once a client has had an answer from it.
answers() {
    [ -s "$runtime/display" ] && DISPLAY=":$(cat "$runtime/display")" xdotool getdisplaygeometry >/dev/null 2>&1
}
wait_for_server "with-xvfb: the X server" "$runtime/xvfb.log" answers
export DISPLAY=":$(cat "$runtime/display")" QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
# libxkbcommon-x11 (the X keyboard map) hands strndup a buffer without a terminator, which
# strndup allows; AddressSanitizer's strict string checks take it for an overflow.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:strict_string_checks=0"
run_client "$@"
