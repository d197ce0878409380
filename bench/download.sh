#!/bin/sh
# A 192 MiB download (clearly below the 200 MiB cap) in file mode (FileDownloader,
# download_probe) from a loopback HTTPS server,
# against curl fetching the same bytes from the same server. Prints the throughput ratio
# (ours / curl; goal at least 0.8) and the probe's peak RSS against its peak before the
# download (goal at most 1.5: the body stays out of memory).
set -eu
build=${1:-build-bench}
. "$(dirname "$0")/tls_scratch"
probe="$build/bench/download_probe"
[ -x "$probe" ] || { echo "download: $probe not built" >&2; exit 1; }
command -v curl >/dev/null || { echo "download: curl not installed (scripts/install-deps)" >&2; exit 1; }
command -v socat >/dev/null || { echo "download: socat not installed (scripts/install-deps)" >&2; exit 1; }
bytes=${DOWNLOAD_BYTES:-201326592}
rounds=${DOWNLOAD_ROUNDS:-3}
tls_scratch
# One answer per connection: the head, then the bytes (the request is read and dropped).
printf 'HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: %s\r\nConnection: close\r\n\r\n' \
    "$bytes" >"$dir/head"
cat >"$dir/answer" <<EOS
#!/bin/sh
cat "$dir/head"
head -c $bytes /dev/zero
EOS
chmod +x "$dir/answer"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
serve socat -b 65536 "OPENSSL-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork,cert=$dir/server.pem,key=$dir/server.key,verify=0" \
    "SYSTEM:$dir/answer" 2>/dev/null
i=0
until ss -ltn "sport = :$port" | grep -q LISTEN; do
    i=$((i + 1)); [ "$i" -lt 50 ] || { echo "download: server did not start" >&2; exit 1; }; sleep 0.1
done
url="https://localhost:$port/pkg.tar"

ours() { QT_QPA_PLATFORM=offscreen "$probe" "$url" "$dir/ca.pem"; }
theirs() {
    start=$(date +%s%N)
    got=$(curl -s --cacert "$dir/ca.pem" -o "$dir/curl.out" -w '%{size_download}' "$url")
    end=$(date +%s%N)
    rm -f "$dir/curl.out"
    [ "$got" = "$bytes" ] || { echo "download: curl received $got bytes" >&2; exit 1; }
    echo "ns=$((end - start))"
}
best=""; curl_best=""; rss_ratio=""
r=0
while [ "$r" -lt "$rounds" ]; do
    line=$(ours)
    ns=$(echo "$line" | sed 's/.*ns=\([0-9]*\).*/\1/')
    got=$(echo "$line" | sed 's/.*bytes=\([0-9]*\).*/\1/')
    [ "$got" = "$bytes" ] || { echo "download: the probe received $got bytes" >&2; exit 1; }
    before=$(echo "$line" | sed 's/.*rss_before_kb=\([0-9]*\).*/\1/')
    peak=$(echo "$line" | sed 's/.*rss_peak_kb=\([0-9]*\).*/\1/')
    rss_ratio=$(awk -v p="$peak" -v b="$before" 'BEGIN { printf "%.3g", p / b }')
    c=$(theirs | sed 's/ns=//')
    [ -z "$best" ] || [ "$ns" -lt "$best" ] && best=$ns
    [ -z "$curl_best" ] || [ "$c" -lt "$curl_best" ] && curl_best=$c
    r=$((r + 1))
done
echo "192 MiB over HTTPS, best of $rounds: FileDownloader $((best / 1000000)) ms, curl $((curl_best / 1000000)) ms"
awk -v o="$best" -v c="$curl_best" 'BEGIN { printf "%-44s %.3g\n", "FileDownloader / curl throughput (goal >= 0.8)", c / o }'
printf '%-44s %s\n' "peak RSS / RSS before download (goal <= 1.5)" "$rss_ratio"
