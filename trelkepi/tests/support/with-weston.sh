#!/bin/sh
# Runs a command as a Qt client of a headless Weston of its own: a private XDG_RUNTIME_DIR with
# the compositor's socket, QT_QPA_PLATFORM=wayland, and the compositor ended afterwards.
#     with-weston.sh <command> [arguments]
set -eu
support=$(dirname "$0")
. "$support/server-of-its-own.sh"
server_folder trelk-weston
export XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=trelk-test QT_QPA_PLATFORM=wayland
unset DISPLAY
start_server weston --backend=headless-backend.so --shell=kiosk-shell.so --socket="$WAYLAND_DISPLAY" \
    --idle-time=0 --log="$runtime/weston.log"
wait_for_server "with-weston: the compositor" "$runtime/weston.log" test -S "$runtime/$WAYLAND_DISPLAY"
run_client "$@"
