#!/bin/sh
# trelkepi's cold start against a minimal Qt Widgets program (one window shown, one loop
# pass), on a private session bus of the script's own, offscreen: a first instance that refuses
# a 10240-byte launch URI, and a second start that hands a launch to a running instance, which
# takes it (its yardstick runs beside it with the same idle owner, in turns). Prints the ratios
# of the median times and of the peak RSS; the goals are at most 1.5 and 2. What goes wrong is
# said on standard error.
set -eu
build=${1:-build-bench}
here=$(dirname "$0")
for f in "$build/trelkepi/trelkepi" "$build/bench/minimal_qt_probe"; do
    [ -x "$f" ] || { echo "cold_start: $f not built" >&2; exit 1; }
done
exec python3 "$here/cold_start.py" "$build/trelkepi/trelkepi" "$build/bench/minimal_qt_probe" \
    "${COLD_START_RUNS:-30}"
