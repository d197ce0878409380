#!/bin/sh
# trelkepi's peak memory when the gateway serves a connectivity profile of 150 MiB (well-formed,
# its bulk in elements the parser passes over) against its peak for the usual profile of about
# 1 KB, in a whole launch over HTTPS that ends at the first post. Prints the difference of the
# peaks divided by the profile's size; the goal is at most 1.5 (the body held once, and little
# besides). Needs root (the demo's mount namespace and user).
set -eu
build=${1:-build-bench}
here=$(dirname "$0")
[ -x "$build/trelkepi/trelkepi" ] || { echo "profile_memory: $build/trelkepi/trelkepi not built" >&2; exit 1; }
exec python3 "$here/profile_memory.py" "$build" "${PROFILE_MEMORY_RUNS:-2}"
