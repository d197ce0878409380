#!/bin/sh
# Runs a test program as the desktop program runs for a person: as an unprivileged user
# (nobody, when started as root) with a fresh temporary HOME, removed afterwards, however the
# script ends, and a TMPDIR of its own in it (the caller's may be closed to that user).
#   run-as-user.sh [--key <file>] <program> [arguments...]
# --key copies a (test) signing key into that HOME for the user, as $TRELK_USER_SIGNING_KEY.
set -u
as_test_user() {
    setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
}
key=""
if [ "${1:-}" = "--key" ]; then
    key=$2
    shift 2
fi
# Say why the test user cannot run the program rather than fail with "Permission denied": the
# first folder on its way that is closed to this user, or the program itself. Above the
# checkout that is a folder such as root's home (only scripts/host-untouched opens the way);
# within it, a build made under umask 077 or 027, which its own chmod mends. Outside the
# checkout (an out-of-tree build in a home folder, say) a chmod would open that folder's other
# files to every user: only a build elsewhere helps.
if [ "$(id -u)" -eq 0 ] && [ -x "${1:-}" ] && ! as_test_user test -x "$1"; then
    program=$(readlink -f "$1")
    checkout=$(cd "$(dirname "$0")/../../.." && pwd -P)
    closed=$("$checkout/scripts/first-closed-folder" "$program")
    [ -n "$closed" ] || closed=$program
    mode=$(stat -c %a "$closed")
    case "$program" in
        "$checkout"/*)
            case "$checkout" in
                "$closed"/*)
                    echo "run-as-user: user nobody (65534) cannot run $1: a folder above it, $closed" \
                         "(mode $mode), is closed to other users; run it through scripts/host-untouched" \
                         "(as make test does), which opens the way" ;;
                *)
                    [ "$closed" = "$program" ] && what="the program" || what="its folder $closed"
                    echo "run-as-user: user nobody (65534) cannot run $1: $what has mode $mode, closed to" \
                         "other users (made under umask 077 or 027?); build it under umask 022 (as make" \
                         "test does) or run 'chmod -R o+rX $closed'" ;;
            esac ;;
        *)
            if [ "$closed" = "$program" ]; then
                echo "run-as-user: user nobody (65534) cannot run $1: it lies outside the checkout and" \
                     "has mode $mode, closed to other users; build it under umask 022 (as make test" \
                     "does), inside the checkout or in a folder that others may pass"
            else
                echo "run-as-user: user nobody (65534) cannot run $1: it lies outside the checkout, below" \
                     "$closed, which is closed to other users; the test user cannot reach a program" \
                     "there: build inside the checkout or in a folder that others may pass"
            fi ;;
    esac >&2
    exit 126
fi
home=$(mktemp -d /tmp/trelk-epi-home-XXXXXX) || exit 1
# Should this shell be killed (ctest's time limit kills it with SIGKILL), remove-when-closed
# removes the HOME, the signing key in it included, once the kernel closes the FIFO that this
# shell holds open on descriptor 9; the FIFO's name goes as soon as both ends are open.
mkfifo -m 600 "$home/.held" || { rm -rf "$home"; exit 1; }
"$(dirname "$0")/../../../scripts/remove-when-closed" "$home" <"$home/.held" &
exec 9>"$home/.held"
rm "$home/.held"
chmod 0755 "$home"
mkdir -m 0700 "$home/tmp"
export TMPDIR="$home/tmp"
if [ -n "$key" ] && [ -r "$key" ]; then
    cp "$key" "$home/signing.key"
    chmod 0600 "$home/signing.key"
    export TRELK_USER_SIGNING_KEY="$home/signing.key"
fi
if [ "$(id -u)" -eq 0 ]; then
    chown -R 65534:65534 "$home"
    as_test_user env HOME="$home" "$@" 9>&-
else
    env HOME="$home" "$@" 9>&-
fi
rc=$?
rm -rf "$home"
exit $rc
