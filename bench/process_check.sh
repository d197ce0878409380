#!/bin/sh
# A process check with 2000 extra processes running, against `pgrep -x` for the same name on
# the same set. Both run as whole processes, as the daemon does once per request. Prints the
# ratio of the median times (check / pgrep); the goal is at most 1.0.
set -eu
build=${1:-build-bench}
probe="$build/bench/process_check_probe"
[ -x "$probe" ] || { echo "process_check: $probe not built" >&2; exit 1; }
. "$(dirname "$0")/goal_line.sh"
extra=${PROCESS_CHECK_EXTRA:-2000}
rounds=${PROCESS_CHECK_ROUNDS:-7}
scratch=$(mktemp -d)
ready=$scratch/ready
mkfifo "$scratch/hold"

# A shell forks too slowly for 2000 children: one helper spawns them, reports when they run,
# and once this script closes the FIFO it reads (or ends) kills and reaps each of them by its
# id: they are its own children, not collected before. The helper itself is never signalled
# by a number that the shell may have collected already.
python3 - "$extra" "$ready" 3<"$scratch/hold" <<'PY' &
import os, signal, sys
count, ready = int(sys.argv[1]), sys.argv[2]
pids = [os.posix_spawn("/bin/sleep", ["sleep", "600"], os.environ) for _ in range(count)]
with open(ready, "w") as f:
    f.write("%d\n" % len(pids))
while os.read(3, 4096):
    pass
for pid in pids:
    os.kill(pid, signal.SIGKILL)
for pid in pids:
    os.waitpid(pid, 0)
PY
helper=$!
exec 4>"$scratch/hold"
cleanup() {
    exec 4>&-
    wait "$helper" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT INT TERM
while [ ! -s "$ready" ]; do sleep 0.1; done

# Median wall time in nanoseconds of `rounds` runs of the command.
median_ns() {
    r=0
    while [ "$r" -lt "$rounds" ]; do
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1 || true
        end=$(date +%s%N)
        echo $((end - start))
        r=$((r + 1))
    done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# Both must find the same processes.
"$probe" sleep || { echo "process_check: the probe did not find sleep" >&2; exit 1; }
pgrep -x sleep >/dev/null || { echo "process_check: pgrep did not find sleep" >&2; exit 1; }

# Interleaved, so that drift hits both alike.
pg1=$(median_ns pgrep -x sleep)
ck1=$(median_ns "$probe" sleep)
pg2=$(median_ns pgrep -x sleep)
ck2=$(median_ns "$probe" sleep)
echo "process check and pgrep -x, $extra extra processes, median of $rounds twice:" \
    "$(( (ck1 + ck2) / 2000000 )) ms and $(( (pg1 + pg2) / 2000000 )) ms"
print_goal_ratio process_check check/pgrep-time $(( (ck1 + ck2) / 2 )) $(( (pg1 + pg2) / 2 )) '<=' 1
