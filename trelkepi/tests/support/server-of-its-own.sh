# Sourced by the wrappers that run a test program as the client of a display server of its own
# (with-weston.sh, with-xvfb.sh); support names the folder of this file.
#
# Two FIFOs, each held open by a writer: should the wrapper be killed, the kernel closes them.
# The folder lives while "hold" is held (see remove-when-closed), by the wrapper and by the
# server's watcher, which writes its mark into the folder after the server has ended: the folder
# goes only after that. The server lives while the wrapper holds "server" open (see
# run-until-closed): it is never signalled by a process number that the shell may have
# collected already. Each FIFO is held once its reader has opened it, before anything else may.

# server_folder <name>: makes the wrapper's folder, $runtime (mode 700), below TMPDIR.
server_folder() {
    runtime=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    chmod 700 "$runtime"
    mkfifo "$runtime/hold" "$runtime/server"
    "$support/../../../scripts/remove-when-closed" "$runtime" <"$runtime/hold" &
    exec 3>"$runtime/hold"
}

# start_server <command> [arguments]: runs the server until the wrapper ends, then removes the
# folder; "$runtime/ended" is written once the server has ended.
start_server() {
    {
        "$support/../../../scripts/run-until-closed" "$@" <"$runtime/server" 3>&- || true
        echo ended >"$runtime/ended"
    } &
    server=$!
    exec 4>"$runtime/server"
    trap end_server EXIT
}

end_server() {
    exec 4>&-
    wait "$server" 2>/dev/null || true
    exec 3>&-
    rm -rf "$runtime"
}

# wait_for_server <what> <log> <command> [arguments]: waits until the command succeeds, with
# room for the server's start on a busy machine; a server that ended ends the wait at once. When
# it does not start, says so with the server's log and ends the wrapper with 1.
wait_for_server() {
    what=$1
    log=$2
    shift 2
    tries=0
    until "$@"; do
        tries=$((tries + 1))
        if [ $tries -gt 600 ] || [ -s "$runtime/ended" ]; then
            echo "$what did not start:" >&2
            cat "$log" >&2 || true
            exit 1
        fi
        sleep 0.1
    done
}

# run_client <command> [arguments]: runs the test program without the wrapper's FIFOs; its status.
run_client() {
    status=0
    "$@" 3>&- 4>&- || status=$?
    return $status
}
