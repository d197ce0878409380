#!/bin/sh
# Bulk transfer over loopback TLS: the same socat server streams the same bytes to our
# socket + TLS channel chain (tls_channel_probe) and to a socat TLS client, the command-line
# baseline. Prints the throughput ratio (ours / socat); the goal is at least 0.8.
set -eu
build=${1:-build-bench}
probe="$build/bench/tls_channel_probe"
[ -x "$probe" ] || { echo "tls_channel: $probe not built" >&2; exit 1; }
command -v socat >/dev/null || { echo "tls_channel: socat not installed (scripts/install-deps)" >&2; exit 1; }
bytes=${TLS_CHANNEL_BYTES:-134217728}
rounds=${TLS_CHANNEL_ROUNDS:-3}
dir=$(mktemp -d)
server=""
cleanup() {
    # The server ends by our signal: its status must not become the script's under set -e.
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap cleanup EXIT INT TERM

( cd "$dir"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem \
      -days 2 -subj "/CN=Bench CA" -addext basicConstraints=critical,CA:TRUE
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key \
      -out server.csr -subj "/CN=localhost"
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
      -extfile server.ext ) >/dev/null 2>&1

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
socat -b 65536 -U "OPENSSL-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork,cert=$dir/server.pem,key=$dir/server.key,verify=0" \
    "OPEN:/dev/zero,readbytes=$bytes" 2>/dev/null &
server=$!
i=0
until ss -ltn "sport = :$port" | grep -q LISTEN; do
    i=$((i + 1)); [ "$i" -lt 50 ] || { echo "tls_channel: server did not start" >&2; exit 1; }; sleep 0.1
done

ours() { SSL_CERT_FILE="$dir/ca.pem" "$probe" "$port" "$bytes"; }
theirs() {
    socat -b 65536 -u "OPENSSL:127.0.0.1:$port,cafile=$dir/ca.pem,commonname=localhost" - | wc -c | grep -qx "$bytes"
}
ours || { echo "tls_channel: the probe did not receive $bytes bytes" >&2; exit 1; }
theirs || { echo "tls_channel: socat did not receive $bytes bytes" >&2; exit 1; }

median_ns() {
    r=0
    while [ "$r" -lt "$rounds" ]; do
        start=$(date +%s%N)
        "$@"
        end=$(date +%s%N)
        echo $((end - start))
        r=$((r + 1))
    done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
# Interleaved, so that drift hits both alike.
s1=$(median_ns theirs); o1=$(median_ns ours); s2=$(median_ns theirs); o2=$(median_ns ours)
awk -v o=$(( (o1 + o2) / 2 )) -v s=$(( (s1 + s2) / 2 )) -v b="$bytes" 'BEGIN {
    printf "TLS channel bulk receive vs socat, %d MiB: %.0f vs %.0f MB/s, ratio %.2f (goal >= 0.8)\n",
        b / 1048576, b / o * 1000, b / s * 1000, s / o
}'
