#!/bin/sh
# 1400-byte IP packets, sent one each by a local application written in C, through the whole
# PPP-over-TLS stack of the tunnel demo (flags 0x80D: socket, TLS, tunnel opening, frame
# packetizer and PPP emulation, to the gateway simulator's pages and PPP peer behind a TLS end
# written in C) against the plain relay (flags 0x5: socket and TLS) on the same bytes from the
# same sender into the same TLS end, which counts them in C on both. Both are timed from the
# link up to the far end's answer that it holds every byte (see tunnel_ppp.py). Prints packets
# per second, the harness's CPU per packet and the ratio; the goal is at least 0.6.
set -eu
build=${1:-build-bench}
harness="$build/common/Tunnel/harness/trelkTunnelHarness"
front="$build/bench/tls_front"
source="$build/bench/packet_source"
for f in "$harness" "$front" "$source"; do
    [ -x "$f" ] || { echo "tunnel_ppp: $f not built" >&2; exit 1; }
done
exec python3 "$(dirname "$0")/tunnel_ppp.py" "$harness" "$front" "$source"
