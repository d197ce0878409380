#!/bin/sh
# CPU time of trelkPolicyServer while it holds a recurring check: a process check kept alive
# with its 5-second heartbeat over HTTPS to the gateway simulator, for RECURRING_CPU_SECONDS
# (60 by default, rounded to whole heartbeat periods). The check matches a process the
# benchmark starts under a name of its own, which runs throughout: each round of the daemon
# then reads that process's command line once, through the descriptor it kept from its first
# listing, and lists nothing. Reads the daemon's CPU time at the start of the hold and at its
# end, from /proc/<pid>/task/*/schedstat (nanoseconds) and, as a cross-check, utime + stime of
# /proc/<pid>/stat (clock ticks, coarse at this load), and prints the ratio of that CPU time to
# the wall time of the same span (the share of one core); the goal is under 0.005.
# Beside it, over the same span, a plain C client (heartbeat_client) sends the same request to
# the same simulator once a period, resuming its TLS session, and before each request reads the
# same process's command line through a descriptor it keeps: the work of the daemon's round
# done the plain way. The daemon's CPU per heartbeat against that client's has the goal of at
# most 1.3; what is above the client's is the daemon's own cost per beat. The same client
# opening and reading every process's command line before each request (what a round that
# lists /proc afresh reads) is printed for reference.
# The clients beat when told, a third and two thirds of the period after each of the daemon's
# beats; the hold starts and ends a sixth of the period after one of the daemon's beats, so
# that each counted beat's whole work falls inside it; the gateway simulator counts the
# requests of each, and each must have made one a period.
# The goal per heartbeat holds under conditions its goal line states as measured: the daemon
# kept the descriptor of the found process's command line (seen among its open descriptors at
# both ends of the hold; the listing keeps those of the first processes only, and beyond them
# every round lists /proc again, which the client does not); and the machine was as quiet as
# bench/README.md says the ratio holds at: the load average at both ends of the hold, and how
# long the daemon and the client waited for a CPU (schedstat's second field) against their CPU
# time over it. A busier machine moves the ratio either way by more than the goal's margin.
set -eu
build=${1:-build-bench}
daemon="$build/trelkPolicyServer/trelkPolicyServer"
client="$build/bench/heartbeat_client"
for f in "$daemon" "$client"; do
    [ -x "$f" ] || { echo "recurring_cpu: $f not built" >&2; exit 1; }
done
here=$(cd "$(dirname "$0")" && pwd)
# The daemon appends to its log every round and the clients write nothing: the writeback of
# what earlier benchmarks left (hundreds of MiB) would slow its appends alone.
sync
exec python3 - "$(cd "$(dirname "$daemon")" && pwd)/trelkPolicyServer" "$here/../tools" \
    "${RECURRING_CPU_SECONDS:-60}" "$(cd "$(dirname "$client")" && pwd)/heartbeat_client" <<'PY'
import glob, os, signal, subprocess, sys, time
binary, tools, seconds, client_binary = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
sys.path.insert(0, tools)
sys.path.insert(0, os.path.join(tools, "..", "bench"))
from goal_line import print_goal, ratio
import gateway_simulator as gs
import trelk_pipe as tp
from scratch_folder import ScratchFolder

PERIOD = 5
# The daemon's, the kept-read client's and the scanning client's requests, told apart by nonce.
LEGS = ["/vdesk/trelk_recurring_check.eui?nonce=" + nonce for nonce in ("bench", "kept", "scan")]
DAEMON, KEPT_READ, SCANNING = range(len(LEGS))
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """(schedstat CPU time of every thread, their wait for a CPU while runnable, stat utime +
    stime) in seconds."""
    scheduled = waited = 0
    for task in glob.glob("/proc/%d/task/*/schedstat" % pid):
        with open(task) as f:
            ran, wait = f.read().split()[:2]
        scheduled, waited = scheduled + int(ran), waited + int(wait)
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return scheduled / 1e9, waited / 1e9, (int(fields[11]) + int(fields[12])) / TICKS


def open_files(pid):
    """The paths of the files the process holds descriptors of; None when they cannot be read."""
    try:
        descriptors = os.listdir("/proc/%d/fd" % pid)
    except OSError:
        return None
    paths = set()
    for fd in descriptors:
        try:
            paths.add(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
        except OSError:  # closed since the listing
            pass
    return paths


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


folder = ScratchFolder("trelk-bench-")
work = folder.path
started = []
try:
    certs = os.path.join(work, "certs")
    gs.make_certificates(certs)
    ca = os.path.join(certs, "ca.pem")
    # The process the check finds, under a name no other process has.
    kept_name = "trelk-bench-kept-%d" % os.getpid()
    kept_process = subprocess.Popen([kept_name, "infinity"], executable="/bin/sleep")
    started.append(kept_process)
    with gs.Simulator([leg + "=200" for leg in LEGS],
                      https=(os.path.join(certs, "valid.pem"), os.path.join(certs, "valid.key"))) as gateway:
        env = dict(os.environ, SSL_CERT_FILE=ca, HOME=work)

        def beats_so_far():
            paths = [h.split(b" ")[1].decode() for h in gateway.requests()]
            return [paths.count(leg) for leg in LEGS]

        def next_beat(leg, after, limit):
            """When the gateway has seen more than `after` beats of the leg (at most limit s)."""
            deadline = time.monotonic() + limit
            while beats_so_far()[leg] <= after:
                if time.monotonic() > deadline:
                    sys.exit("recurring_cpu: no heartbeat %d of %s within %d s" % (after + 1, LEGS[leg], limit))
                time.sleep(0.02)
            return time.monotonic()

        def start_client(leg, *mode):
            client = subprocess.Popen([client_binary, str(gateway.https_port), LEGS[leg], ca] + list(mode),
                                      stdin=subprocess.PIPE)
            started.append(client)
            return client

        def sleep_until(moment):
            time.sleep(max(0.0, moment - time.monotonic()))

        daemon = tp.Daemon(binary, url="https://127.0.0.1:%d/" % gateway.https_port,
                           session_id="0123456789abcdef0123456789abcdef", env=env)
        started.append(daemon.process)
        daemon.send(tp.check(tp.CHECK_PROCESS, kept_name, nonce="bench"))
        try:
            reply = daemon.read_check_reply()
        except tp.ReplyError as error:
            sys.exit("recurring_cpu: %s" % error)
        if reply[1] != b"result=1":
            sys.exit("recurring_cpu: the check did not find %s: %r" % (kept_name, reply))
        kept_path = "/proc/%d/cmdline" % kept_process.pid
        kept_read = start_client(KEPT_READ, "kept", kept_path)
        scanning = start_client(SCANNING, "scan")

        def sample():
            """Beats, CPU times and the moment, then the daemon's open files and the load average."""
            return (beats_so_far(), cpu_seconds(daemon.pid), cpu_seconds(kept_read.pid),
                    cpu_seconds(scanning.pid), time.monotonic(), open_files(daemon.pid), load_average())

        def period(daemon_beats, take_sample=False, clients_beat=True):
            """Awaits the daemon's beat number daemon_beats; samples a sixth of the period after
            it, half-way to the next beat of any leg; has the kept-read client beat a third of
            the period after it and the scanning client two thirds after it."""
            beat = next_beat(DAEMON, daemon_beats - 1, 2 * PERIOD)
            sleep_until(beat + PERIOD / 6)
            taken = sample() if take_sample else None
            if clients_beat:
                for third, client in enumerate((kept_read, scanning), 1):
                    sleep_until(beat + third * PERIOD / 3)
                    client.stdin.write(b"\n")
                    client.stdin.flush()
            return taken

        # The three beat a third of the period apart, so that none runs just after another with
        # the code they share (libssl, libcrypto) still in the processor's caches, as at random
        # offsets one of them could; the clients follow the daemon's pace, which its rounds set.
        # Start-up, the first check and what a process does once (its first, full handshake,
        # the library's set-up) are not part of the hold: it starts after each leg's first beat.
        next_beat(DAEMON, 0, 20)
        period(1)
        next_beat(KEPT_READ, 0, PERIOD)
        next_beat(SCANNING, 0, PERIOD)
        periods = max(1, round(seconds / PERIOD))
        count0, cpu0, kept0, scanning0, wall0, held0, load0 = period(beats_so_far()[DAEMON] + 1, take_sample=True)
        for n in range(1, periods):
            period(count0[DAEMON] + n)
        count1, cpu1, kept1, scanning1, wall1, held1, load1 = period(count0[DAEMON] + periods, take_sample=True,
                                                                     clients_beat=False)
        alive = daemon.process.poll() is None
        beats, kept_beats, scanning_beats = (count1[i] - count0[i] for i in range(len(LEGS)))
    if not alive:
        sys.exit("recurring_cpu: the daemon did not hold its recurring check")
    cpu, ticks, wall = cpu1[0] - cpu0[0], cpu1[2] - cpu0[2], wall1 - wall0
    print("recurring check held %.0f s: %d heartbeats, %.4f s CPU (stat: %.2f s), %.2f ms per heartbeat"
          % (wall, beats, cpu, ticks, 1000 * cpu / beats))
    print("daemon CPU / wall time: %.5f (the share of one core)" % (cpu / wall))
    print_goal("recurring_cpu", "daemon-cpu/wall-time", cpu / wall, "<", "0.005")
    if not beats == kept_beats == scanning_beats == periods:
        sys.exit("recurring_cpu: in the hold of %d periods the gateway counted %d heartbeats of the daemon, %d of "
                 "the kept-read client and %d of the scanning client" % (periods, beats, kept_beats, scanning_beats))
    per_beat = cpu / beats
    kept_cpu, kept_wait = kept1[0] - kept0[0], kept1[1] - kept0[1]
    kept_per_beat = kept_cpu / kept_beats
    scanning_per_beat = (scanning1[0] - scanning0[0]) / scanning_beats
    daemon_wait = cpu1[1] - cpu0[1]
    # How long the two compared processes waited for a CPU while runnable, against the CPU they
    # used: the competition this run's ratio was measured under.
    waited = ratio(daemon_wait + kept_wait, cpu + kept_cpu)
    print("plain C client with session resumption, reading the found process's command line through a kept "
          "descriptor first: %d requests, %.2f ms per request" % (kept_beats, 1000 * kept_per_beat))
    print("waited for a CPU: the daemon %.3f ms, the client %.3f ms per beat (%.3f of their CPU time); "
          "load average %.2f at the start, %.2f at the end"
          % (1000 * daemon_wait / beats, 1000 * kept_wait / kept_beats, waited, load0, load1))
    kept = None if held0 is None or held1 is None else int(kept_path in held0 and kept_path in held1)
    if kept is None:
        print("the daemon's descriptors could not be read: no verdict")
    elif not kept:
        print("the daemon keeps the descriptors of %d command lines, not the found process's (pid %d, after %d "
              "other processes): its rounds list /proc again, which the client does not; no verdict"
              % (sum(path.startswith("/proc/") and path.endswith("/cmdline") for path in held1), kept_process.pid,
                 sum(name.isdigit() and int(name) < kept_process.pid for name in os.listdir("/proc"))))
    print_goal("recurring_cpu", "cpu-per-beat/kept-read-client", ratio(per_beat, kept_per_beat), "<=", "1.3",
               when=[("found-process-kept", kept, ">=", "1"), ("load-average", max(load0, load1), "<=", "4"),
                     ("cpu-wait/cpu", waited, "<=", "0.7")])
    print("the daemon's own cost per heartbeat beyond it: %.2f ms" % (1000 * (per_beat - kept_per_beat)))
    print("reference: the same client reading every process's command line first: %.2f ms per request, "
          "daemon / it x%.2f (%d processes)"
          % (1000 * scanning_per_beat, per_beat / scanning_per_beat,
             sum(name.isdigit() for name in os.listdir("/proc"))))
finally:
    for process in reversed(started):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
    folder.close()
PY
