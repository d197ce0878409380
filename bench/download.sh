#!/bin/sh
# A 192 MiB download (clearly below the 200 MiB cap) in file mode (FileDownloader,
# download_probe) against curl fetching the same bytes from the same loopback HTTPS server
# (tls_bulk_server: one process, 16 KiB records, so that the clients and not the server set the
# pace). Each side is timed by its own clock from the start of its request to the end of the
# download (the probe's timer around FileDownloader, curl's time_total), so neither pays for its
# process start. Both write to the same file system. Prints the best and the slowest of the
# rounds, the throughput ratio of the best (ours / curl; goal at least 0.8) and the probe's peak
# RSS against its peak before the download (goal at most 1.5: the body stays out of memory).
set -eu
build=${1:-build-bench}
. "$(dirname "$0")/tls_scratch"
probe="$build/bench/download_probe"
serve="$build/bench/tls_bulk_server"
for program in "$probe" "$serve"; do
    [ -x "$program" ] || { echo "download: $program not built" >&2; exit 1; }
done
command -v curl >/dev/null || { echo "download: curl not installed (scripts/install-deps)" >&2; exit 1; }
bytes=${DOWNLOAD_BYTES:-201326592}
rounds=${DOWNLOAD_ROUNDS:-5}
tls_scratch
printf 'HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: %s\r\nConnection: close\r\n\r\n' \
    "$bytes" >"$dir/head"
serve "$serve" "$dir/server.pem" "$dir/server.key" "$bytes" "$dir/head" >"$dir/port"
i=0
until [ -s "$dir/port" ]; do
    i=$((i + 1)); [ "$i" -lt 50 ] || { echo "download: server did not start" >&2; exit 1; }; sleep 0.1
done
url="https://localhost:$(cat "$dir/port")/pkg.tar"

ours() { QT_QPA_PLATFORM=offscreen "$probe" "$url" "$dir/ca.pem"; }
# Nanoseconds by curl's own clock.
theirs() {
    line=$(curl -s --cacert "$dir/ca.pem" -o "$dir/curl.out" -w '%{size_download} %{time_total}' "$url")
    rm -f "$dir/curl.out"
    [ "${line% *}" = "$bytes" ] || { echo "download: curl received ${line% *} bytes" >&2; exit 1; }
    awk -v s="${line#* }" 'BEGIN { printf "%.0f\n", s * 1e9 }'
}
best=""; worst=""; curl_best=""; curl_worst=""; rss_ratio=""
r=0
while [ "$r" -lt "$rounds" ]; do
    line=$(ours)
    ns=$(echo "$line" | sed 's/.*ns=\([0-9]*\).*/\1/')
    got=$(echo "$line" | sed 's/.*bytes=\([0-9]*\).*/\1/')
    [ "$got" = "$bytes" ] || { echo "download: the probe received $got bytes" >&2; exit 1; }
    before=$(echo "$line" | sed 's/.*rss_before_kb=\([0-9]*\).*/\1/')
    peak=$(echo "$line" | sed 's/.*rss_peak_kb=\([0-9]*\).*/\1/')
    rss_ratio=$(awk -v p="$peak" -v b="$before" 'BEGIN { printf "%.17g", p / b }')
    c=$(theirs)
    [ -z "$best" ] || [ "$ns" -lt "$best" ] && best=$ns
    [ -z "$worst" ] || [ "$ns" -gt "$worst" ] && worst=$ns
    [ -z "$curl_best" ] || [ "$c" -lt "$curl_best" ] && curl_best=$c
    [ -z "$curl_worst" ] || [ "$c" -gt "$curl_worst" ] && curl_worst=$c
    r=$((r + 1))
done
echo "$((bytes >> 20)) MiB over HTTPS, best and slowest of $rounds:" \
    "FileDownloader $((best / 1000000)) and $((worst / 1000000)) ms, curl $((curl_best / 1000000)) and $((curl_worst / 1000000)) ms"
awk -v o="$best" -v c="$curl_best" 'BEGIN { printf "GOAL download FileDownloader/curl-throughput %.17g >= 0.8\n", c / o }'
echo "GOAL download peak-rss/rss-before $rss_ratio <= 1.5"
