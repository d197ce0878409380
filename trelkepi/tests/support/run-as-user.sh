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
# Outside scripts/host-untouched a folder above the checkout may be closed to that user (a clone
# in root's home folder): say so rather than fail with "Permission denied".
if [ "$(id -u)" -eq 0 ] && [ -x "${1:-}" ] && ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$1"; then
    echo "run-as-user: user nobody (65534) cannot run $1: a folder above it is closed to other users;" \
         "run it through scripts/host-untouched (as make test does), which opens the way" >&2
    exit 126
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
