#!/bin/sh
# Runs a command as a Qt client of a headless Weston of its own: a private XDG_RUNTIME_DIR with
# the compositor's socket, QT_QPA_PLATFORM=wayland, and the compositor ended afterwards.
#     with-weston.sh <command> [arguments]
set -eu
runtime=$(mktemp -d "${TMPDIR:-/tmp}/trelk-weston.XXXXXX")
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=trelk-test QT_QPA_PLATFORM=wayland
unset DISPLAY
# Two FIFOs, each held open by a writer: should this shell be killed, the kernel closes them.
# The folder lives while "hold" is held (see remove-when-closed), by this shell and by the
# compositor's watcher below, which writes its mark into the folder after the compositor has
# ended: the folder goes only after that. The compositor lives while this shell holds
# "compositor" open (see run-until-closed): it is never signalled by a process number that
# the shell may have collected already. Each FIFO is held once its reader has opened it,
# before anything else may.
mkfifo "$runtime/hold" "$runtime/compositor"
"$(dirname "$0")/../../../scripts/remove-when-closed" "$runtime" <"$runtime/hold" &
exec 3>"$runtime/hold"
{
    "$(dirname "$0")/../../../scripts/run-until-closed" weston --backend=headless-backend.so \
        --shell=kiosk-shell.so --socket="$WAYLAND_DISPLAY" --idle-time=0 --log="$runtime/weston.log" \
        <"$runtime/compositor" 3>&- || true
    echo ended >"$runtime/ended"
} &
weston=$!
exec 4>"$runtime/compositor"
cleanup() {
    exec 4>&-
    wait "$weston" 2>/dev/null || true
    exec 3>&-
    rm -rf "$runtime"
}
trap cleanup EXIT
# Room for Weston's start on a busy machine; a compositor that ended ends the wait at once.
tries=0
until [ -S "$runtime/$WAYLAND_DISPLAY" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 600 ] || [ -s "$runtime/ended" ]; then
        echo "with-weston: the compositor did not start:" >&2
        cat "$runtime/weston.log" >&2 || true
        exit 1
    fi
    sleep 0.1
done
status=0
"$@" 3>&- 4>&- || status=$?
exit $status
