#!/bin/sh
# The time a user waits: a whole inspection (three rounds and the last agent) from the launch
# URI to the last post at the gateway simulator over HTTPS, against its floor launched and
# timed the same way in the same run (a minimal Qt program's start and end, then the same
# HTTPS requests by one curl process over one kept-alive connection, plus four starts of the
# fixed-reply C++ child of daemon_spawn_probe, the daemon's yardstick). Prints the ratio of the
# medians; the goal is at most 1.5. Needs root (the demo's mount namespace and user).
set -eu
build=${1:-build-bench}
here=$(dirname "$0")
for f in "$build/trelkepi/trelkepi" "$build/bench/daemon_spawn_probe" "$build/bench/fixed_reply_child" \
    "$build/bench/fixed_reply_cxx_child" "$build/bench/minimal_qt_probe"; do
    [ -x "$f" ] || { echo "launch_to_last_post: $f not built" >&2; exit 1; }
done
exec python3 "$here/launch_to_last_post.py" "$build" "${LAUNCH_TO_LAST_POST_RUNS:-7}"
