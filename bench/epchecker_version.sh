#!/bin/sh
# The desktop client's version query through EPChecker against the raw spawn-and-exchange of
# daemon_spawn_probe with the same daemon, 200 times each. Prints the ratio of the medians;
# the goal is at most 1.2.
set -eu
build=${1:-build-bench}
probe="$build/bench/epchecker_version_probe"
[ -x "$probe" ] || { echo "epchecker_version: $probe not built" >&2; exit 1; }
QT_QPA_PLATFORM=offscreen exec "$probe" "$build/trelkPolicyServer/trelkPolicyServer" "${EPCHECKER_VERSION_EXCHANGES:-200}"
