#!/bin/sh
# The time a user waits: a whole inspection (three rounds and the last agent) from the launch
# URI to the last post at the gateway simulator over HTTPS, against its floor measured in the
# same run (the same HTTPS requests by one curl process with connection reuse, plus the
# daemon starts by the raw exchange of daemon_spawn_probe). Prints the ratio of the medians;
# the goal is at most 1.5. Needs root (the demo's mount namespace and user).
set -eu
build=${1:-build-bench}
here=$(dirname "$0")
for f in "$build/trelkepi/trelkepi" "$build/bench/daemon_spawn_probe" "$build/bench/fixed_reply_child"; do
    [ -x "$f" ] || { echo "inspection_wait: $f not built" >&2; exit 1; }
done
exec python3 "$here/inspection_wait.py" "$build" "${INSPECTION_WAIT_RUNS:-7}"
