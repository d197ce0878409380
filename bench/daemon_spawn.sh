#!/bin/sh
# The daemon's start-up: spawn it and read its answer to the version command, 200 times,
# against the same exchange with a C++ child that answers a fixed reply, linked to the daemon's
# shared libraries with the same flags (the goal: at most 1.3 times its median), and, for
# reference, a C child with the same reply on no library (see daemon_spawn_probe.cpp).
set -eu
build=${1:-build-bench}
probe="$build/bench/daemon_spawn_probe"
[ -x "$probe" ] || { echo "daemon_spawn: $probe not built" >&2; exit 1; }
exec "$probe" "$build/trelkPolicyServer/trelkPolicyServer" "$build/bench/fixed_reply_cxx_child" \
    "$build/bench/fixed_reply_child" "${DAEMON_SPAWN_EXCHANGES:-200}"
