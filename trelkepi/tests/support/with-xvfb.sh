#!/bin/sh
# Runs a command as a Qt client of an X server of its own (Xvfb): DISPLAY names it,
# QT_QPA_PLATFORM=xcb, and the server is ended afterwards. Its clients reach it through its
# abstract socket alone, so it makes nothing in /tmp/.X11-unix.
#     with-xvfb.sh <command> [arguments]
set -eu
runtime=$(mktemp -d "${TMPDIR:-/tmp}/trelk-xvfb.XXXXXX")
chmod 700 "$runtime"
# As with-weston.sh: the folder lives while "hold" is held, by this shell and by the server's
# watcher, which writes its mark after the server has ended; the server lives while this shell
# holds "server" open (see run-until-closed), so it is never signalled by a process number.
mkfifo "$runtime/hold" "$runtime/server"
"$(dirname "$0")/../../../scripts/remove-when-closed" "$runtime" <"$runtime/hold" &
exec 3>"$runtime/hold"
{
    # The server writes its display number to its standard output once it takes connections.
    "$(dirname "$0")/../../../scripts/run-until-closed" sh -c 'exec Xvfb -displayfd 1 -nolisten tcp \
        -nolisten unix >"$0/display" 2>"$0/xvfb.log"' "$runtime" <"$runtime/server" 3>&- || true
    echo ended >"$runtime/ended"
} &
server=$!
exec 4>"$runtime/server"
cleanup() {
    exec 4>&-
    wait "$server" 2>/dev/null || true
    exec 3>&-
    rm -rf "$runtime"
}
trap cleanup EXIT
# Room for the server's start on a busy machine; a server that ended ends the wait at once. The
# display counts once a client has had an answer from it.
tries=0
until [ -s "$runtime/display" ] && DISPLAY=":$(cat "$runtime/display")" xdotool getdisplaygeometry >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ $tries -gt 600 ] || [ -s "$runtime/ended" ]; then
        echo "with-xvfb: the X server did not start:" >&2
        cat "$runtime/xvfb.log" >&2 || true
        exit 1
    fi
    sleep 0.1
done
export DISPLAY=":$(cat "$runtime/display")" QT_QPA_PLATFORM=xcb
# libxkbcommon-x11 (the X keyboard map) hands strndup a buffer without a terminator, which
# strndup allows; AddressSanitizer's strict string checks take it for an overflow.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:strict_string_checks=0"
unset WAYLAND_DISPLAY
status=0
"$@" 3>&- 4>&- || status=$?
exit $status
