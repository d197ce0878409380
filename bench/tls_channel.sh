#!/bin/sh
# Bulk transfer over loopback TLS: a small OpenSSL server (tls_bulk_server, 16 KiB records, so
# that it never sets the pace) streams the same bytes to our socket + TLS channel chain
# (tls_channel_probe), to a plain OpenSSL reader in C (tls_bulk_reader), the yardstick, and to
# a socat TLS client, kept for reference. Prints the throughput ratios to both; the goal is at
# least 0.8 of the plain reader.
set -eu
build=${1:-build-bench}
. "$(dirname "$0")/tls_scratch"
probe="$build/bench/tls_channel_probe"
serve="$build/bench/tls_bulk_server"
reader="$build/bench/tls_bulk_reader"
for program in "$probe" "$serve" "$reader"; do
    [ -x "$program" ] || { echo "tls_channel: $program not built" >&2; exit 1; }
done
command -v socat >/dev/null || { echo "tls_channel: socat not installed (scripts/install-deps)" >&2; exit 1; }
bytes=${TLS_CHANNEL_BYTES:-134217728}
rounds=${TLS_CHANNEL_ROUNDS:-5}
tls_scratch

serve "$serve" "$dir/server.pem" "$dir/server.key" "$bytes" >"$dir/port"
i=0
until [ -s "$dir/port" ]; do
    i=$((i + 1)); [ "$i" -lt 50 ] || { echo "tls_channel: server did not start" >&2; exit 1; }; sleep 0.1
done
port=$(cat "$dir/port")

socat_client="socat -b 65536 -u OPENSSL:127.0.0.1:$port,cafile=$dir/ca.pem,commonname=localhost - | wc -c | grep -qx $bytes"
# Each reader runs `rounds` times, interleaved with the others so that drift hits all alike;
# medians of the wall time (the throughput) and of the reader's CPU time (steadier on a busy
# machine) per reader.
PYTHONPATH="$(dirname "$0")${PYTHONPATH:+:$PYTHONPATH}" \
python3 - "$bytes" "$rounds" "$probe" "$reader" "$port" "$dir/ca.pem" "$socat_client" <<'PY'
import os, subprocess, sys, time
from goal_line import print_goal
size, rounds, probe, reader, port, ca, socat_client = sys.argv[1:]
size, rounds = int(size), int(rounds)
readers = {
    "ours": ([probe, port, str(size)], dict(os.environ, SSL_CERT_FILE=ca)),
    "plain": ([reader, port, ca, str(size)], None),
    "socat": (["sh", "-c", socat_client], None),
}
times = {name: ([], []) for name in readers}
for _ in range(rounds):
    for name, (argv, env) in readers.items():
        start = time.monotonic()
        process = subprocess.Popen(argv, env=env)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.monotonic() - start
        process.returncode = status
        if status != 0:
            sys.exit("tls_channel: the %s reader did not receive %d bytes" % (name, size))
        times[name][0].append(wall)
        times[name][1].append(usage.ru_utime + usage.ru_stime)
median = lambda values: sorted(values)[len(values) // 2]
wall = {name: median(t[0]) for name, t in times.items()}
cpu = {name: median(t[1]) for name, t in times.items()}
print("TLS channel bulk receive, %d MiB: ours %.0f MB/s, plain OpenSSL reader %.0f MB/s, socat %.0f MB/s"
      % (size >> 20, size / wall["ours"] / 1e6, size / wall["plain"] / 1e6, size / wall["socat"] / 1e6))
print_goal("tls_channel", "ours/plain-reader-throughput", wall["plain"] / wall["ours"], ">=", "0.8")
print("ratio ours / plain OpenSSL reader, CPU time %.2f" % (cpu["plain"] / cpu["ours"]))
print("ratio ours / socat client %.2f (reference)" % (wall["socat"] / wall["ours"]))
PY
