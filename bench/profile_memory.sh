#!/bin/sh
# trelkepi's peak memory when the gateway serves a connectivity profile of 150 MiB (well-formed,
# its bulk in elements the parser passes over), and when it answers the first post with 150 MiB
# of inspection data that never closes, each against its peak with the usual 1 KB profile and a
# short answer, in a whole launch over HTTPS that ends after the first post. Prints each
# difference of the peaks divided by the large body's size; the goal is at most 1.5 (the body
# held once, and little besides). Needs root (the demo's mount namespace and user).
set -eu
build=${1:-build-bench}
here=$(dirname "$0")
[ -x "$build/trelkepi/trelkepi" ] || { echo "profile_memory: $build/trelkepi/trelkepi not built" >&2; exit 1; }
exec python3 "$here/profile_memory.py" "$build" "${PROFILE_MEMORY_RUNS:-2}"
