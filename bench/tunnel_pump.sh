#!/bin/sh
# The tunnel's data pump against a plain C pump and socat on loopback (see tunnel_pump_probe.cpp).
set -eu
build=${1:-build-bench}
exec "$build/bench/tunnel_pump_probe"
