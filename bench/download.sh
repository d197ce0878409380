#!/bin/sh
# A 192 MiB download (clearly below the 200 MiB cap) in file mode (FileDownloader,
# download_probe) against curl fetching the same bytes from the same loopback HTTPS server
# (tls_bulk_server: one process, 16 KiB records, so that the clients and not the server set the
# pace). Each side is timed by its own clock from the start of its request to the end of the
# download (the probe's timer around FileDownloader, curl's time_total), so neither pays for its
# process start. Both write to the same file system. Prints the best and the slowest of the
# rounds, the throughput ratio of the best (ours / curl; goal at least 0.8) and, of the probe's
# fastest round, its peak RSS against its peak before the download (goal at most 1.5: the body
# stays out of memory): time and memory of one and the same round.
set -eu
build=${1:-build-bench}
. "$(dirname "$0")/tls_scratch"
. "$(dirname "$0")/goal_line.sh"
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
best=""; worst=""; curl_best=""; curl_worst=""; best_before=""; best_peak=""
r=0
while [ "$r" -lt "$rounds" ]; do
    line=$(ours)
    ns=$(echo "$line" | sed 's/.*ns=\([0-9]*\).*/\1/')
    got=$(echo "$line" | sed 's/.*bytes=\([0-9]*\).*/\1/')
    [ "$got" = "$bytes" ] || { echo "download: the probe received $got bytes" >&2; exit 1; }
    before=$(echo "$line" | sed 's/.*rss_before_kb=\([0-9]*\).*/\1/')
    peak=$(echo "$line" | sed 's/.*rss_peak_kb=\([0-9]*\).*/\1/')
    c=$(theirs)
    if [ -z "$best" ] || [ "$ns" -lt "$best" ]; then
        best=$ns; best_before=$before; best_peak=$peak
    fi
    [ -z "$worst" ] || [ "$ns" -gt "$worst" ] && worst=$ns
    [ -z "$curl_best" ] || [ "$c" -lt "$curl_best" ] && curl_best=$c
    [ -z "$curl_worst" ] || [ "$c" -gt "$curl_worst" ] && curl_worst=$c
    r=$((r + 1))
done
echo "$((bytes >> 20)) MiB over HTTPS, best and slowest of $rounds:" \
    "FileDownloader $((best / 1000000)) and $((worst / 1000000)) ms, curl $((curl_best / 1000000)) and $((curl_worst / 1000000)) ms"
echo "FileDownloader's fastest round: peak RSS $best_peak KiB, $best_before KiB before the download"
print_goal_ratio download FileDownloader/curl-throughput "$curl_best" "$best" '>=' 0.8
print_goal_ratio download peak-rss/rss-before "$best_peak" "$best_before" '<=' 1.5
