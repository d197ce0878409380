#!/bin/sh
# Runs a test program as the desktop program runs for a person: as an unprivileged user
# (nobody, when started as root) with a fresh temporary HOME, removed afterwards.
#   run-as-user.sh [--key <file>] <program> [arguments...]
# --key copies a (test) signing key into that HOME for the user, as $TRELK_USER_SIGNING_KEY.
set -u
key=""
if [ "${1:-}" = "--key" ]; then
    key=$2
    shift 2
fi
home=$(mktemp -d /tmp/trelk-epi-home-XXXXXX) || exit 1
chmod 0755 "$home"
if [ -n "$key" ] && [ -r "$key" ]; then
    cp "$key" "$home/signing.key"
    chmod 0600 "$home/signing.key"
    export TRELK_USER_SIGNING_KEY="$home/signing.key"
fi
if [ "$(id -u)" -eq 0 ]; then
    chown -R 65534:65534 "$home"
    setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$home" "$@"
else
    env HOME="$home" "$@"
fi
rc=$?
rm -rf "$home"
exit $rc
