#!/bin/sh
# The updater's package signature check (AutoUpdater::VerifySignature: the MD5 of the whole
# file and one RSA verification) over a 256 MiB package, against "openssl dgst -md5" over the
# same file in the same run. Prints the speed ratio (openssl time / ours; goal at least 0.9).
set -eu
build=${1:-build-bench}
probe="$build/bench/verify_signature_probe"
[ -x "$probe" ] || { echo "verify_signature: $probe not built" >&2; exit 1; }
. "$(dirname "$0")/goal_line.sh"
key="$build/test-keys/package-signing.key"
bytes=${VERIFY_BYTES:-268435456}
rounds=${VERIFY_ROUNDS:-3}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT INT TERM
head -c "$bytes" /dev/urandom >"$dir/package.tar"
if [ -r "$key" ]; then
    openssl dgst -md5 -sign "$key" "$dir/package.tar" | base64 -w0 >"$dir/signature"
else
    printf 'AAAA\n' >"$dir/signature"
fi
# Both read the file from the page cache: one read first so neither pays for the disk.
cat "$dir/package.tar" >/dev/null

best=""; openssl_best=""; valid=""
r=0
while [ "$r" -lt "$rounds" ]; do
    line=$(QT_QPA_PLATFORM=offscreen "$probe" "$dir/package.tar" "$dir/signature")
    ns=$(echo "$line" | sed 's/.*ns=\([0-9]*\).*/\1/')
    valid=$(echo "$line" | sed 's/.*valid=\([0-9]*\).*/\1/')
    start=$(date +%s%N)
    openssl dgst -md5 "$dir/package.tar" >/dev/null
    end=$(date +%s%N)
    o=$((end - start))
    [ -z "$best" ] || [ "$ns" -lt "$best" ] && best=$ns
    [ -z "$openssl_best" ] || [ "$o" -lt "$openssl_best" ] && openssl_best=$o
    r=$((r + 1))
done
echo "256 MiB package, best of $rounds: VerifySignature $((best / 1000000)) ms (valid=$valid), openssl dgst -md5 $((openssl_best / 1000000)) ms"
print_goal_ratio verify_signature VerifySignature/openssl-dgst-speed "$openssl_best" "$best" '>=' 0.9
