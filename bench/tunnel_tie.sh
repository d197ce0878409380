#!/bin/sh
# The tunnel tie relaying a loopback TCP source into a TLS sink (flags 0x5: socket + TLS),
# through trelkTunnelHarness, against socat doing the same relay (TCP-LISTEN to OPENSSL), in
# one run; the sink is socat OPENSSL-LISTEN writing to /dev/null. Prints the throughput ratio;
# the goal is above 1 (faster than socat).
set -eu
build=${1:-build-bench}
harness="$build/common/Tunnel/harness/trelkTunnelHarness"
[ -x "$harness" ] || { echo "tunnel_tie: $harness not built" >&2; exit 1; }
command -v socat >/dev/null || { echo "tunnel_tie: socat not installed (scripts/install-deps)" >&2; exit 1; }
here=$(dirname "$0")
exec python3 "$here/tunnel_tie.py" "$harness"
