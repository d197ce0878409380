#!/bin/sh
# CPU time of trelkPolicyServer while it holds a recurring check: a process check kept alive
# with its 5-second heartbeat over HTTPS to the gateway simulator, for RECURRING_CPU_SECONDS
# (60 by default). Reads the daemon's CPU time at the start of the hold and at its end, from
# /proc/<pid>/schedstat (nanoseconds) and, as a cross-check, utime + stime of /proc/<pid>/stat
# (clock ticks, coarse at this load), and prints the ratio of that CPU time to the wall time
# of the same span (the share of one core); the goal is under 0.005. Beside it, for the same
# span, a plain C client (heartbeat_client) sends the same request every 5 seconds to the same
# simulator, resuming its TLS session, and reads every process's command line before each
# request, as a round of the daemon checks the processes again: the daemon's CPU per heartbeat
# against that client's (goal at most 1.3), like with like, whatever the machine's number of
# processes. The same client without the scan is printed for reference.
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
import os, signal, subprocess, sys, time
binary, tools, seconds, client_binary = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
sys.path.insert(0, tools)
sys.path.insert(0, os.path.join(tools, "..", "bench"))
from goal_line import print_goal, ratio
import gateway_simulator as gs
import trelk_pipe as tp
from scratch_folder import ScratchFolder

HEARTBEAT = "/vdesk/trelk_recurring_check.eui?nonce=bench"
PLAIN_HEARTBEAT = "/vdesk/trelk_recurring_check.eui?nonce=plain"
SCANNING_HEARTBEAT = "/vdesk/trelk_recurring_check.eui?nonce=scan"
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """(schedstat CPU time, stat utime + stime) in seconds."""
    with open("/proc/%d/schedstat" % pid) as f:
        scheduled = int(f.read().split()[0]) / 1e9
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return scheduled, (int(fields[11]) + int(fields[12])) / TICKS


folder = ScratchFolder("trelk-bench-")
work = folder.path
try:
    certs = os.path.join(work, "certs")
    gs.make_certificates(certs)
    with gs.Simulator([HEARTBEAT + "=200", PLAIN_HEARTBEAT + "=200", SCANNING_HEARTBEAT + "=200"],
                      https=(os.path.join(certs, "valid.pem"), os.path.join(certs, "valid.key"))) as gateway:
        env = dict(os.environ, SSL_CERT_FILE=os.path.join(certs, "ca.pem"), HOME=work)

        def requests_so_far():
            paths = [h.split(b" ")[1].decode() for h in gateway.requests()]
            return paths.count(HEARTBEAT), paths.count(PLAIN_HEARTBEAT), paths.count(SCANNING_HEARTBEAT)

        daemon = tp.Daemon(binary, url="https://127.0.0.1:%d/" % gateway.https_port,
                           session_id="0123456789abcdef0123456789abcdef", env=env)
        daemon.send(tp.check(tp.CHECK_PROCESS, "trelkPolicyServer", nonce="bench"))
        try:
            daemon.read_check_reply()
        except tp.ReplyError as error:
            sys.exit("recurring_cpu: %s" % error)
        # The three beat a third of the period apart, so that none runs just after another
        # with the code they share (libssl, libcrypto) still in the processor's caches, as
        # started at random offsets one of them could.
        deadline = time.monotonic() + 20
        while requests_so_far()[0] == 0 and time.monotonic() < deadline:
            time.sleep(0.01)
        first_beat = time.monotonic()
        time.sleep(max(0.0, first_beat + 5 / 3 - time.monotonic()))
        plain = subprocess.Popen([client_binary, str(gateway.https_port), PLAIN_HEARTBEAT,
                                  os.path.join(certs, "ca.pem"), "5"])
        time.sleep(max(0.0, first_beat + 10 / 3 - time.monotonic()))
        scanning = subprocess.Popen([client_binary, str(gateway.https_port), SCANNING_HEARTBEAT,
                                     os.path.join(certs, "ca.pem"), "5", "scan"])

        # The hold starts once both have made their first request: start-up, the first check
        # and what a process does once (its first, full handshake, the library's set-up) are
        # not part of it.
        deadline = time.monotonic() + 20
        while min(requests_so_far()) == 0 and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(0.5)
        count0, cpu0, wall0 = requests_so_far(), cpu_seconds(daemon.pid), time.monotonic()
        plain0, scanning0 = cpu_seconds(plain.pid), cpu_seconds(scanning.pid)
        time.sleep(seconds)
        count1, cpu1, wall1 = requests_so_far(), cpu_seconds(daemon.pid), time.monotonic()
        plain1, scanning1 = cpu_seconds(plain.pid), cpu_seconds(scanning.pid)
        for client in (plain, scanning):
            client.kill()
            client.wait()
        alive = daemon.process.poll() is None
        daemon.process.send_signal(signal.SIGTERM)
        daemon.process.wait(10)
        beats, plain_beats, scanning_beats = (count1[i] - count0[i] for i in range(3))
    if not alive or beats == 0:
        sys.exit("recurring_cpu: the daemon did not hold its recurring check (%d heartbeats)" % beats)
    cpu, ticks, wall = cpu1[0] - cpu0[0], cpu1[1] - cpu0[1], wall1 - wall0
    print("recurring check held %.0f s: %d heartbeats, %.4f s CPU (stat: %.2f s), %.2f ms per heartbeat"
          % (wall, beats, cpu, ticks, 1000 * cpu / beats))
    print("daemon CPU / wall time: %.5f (the share of one core)" % (cpu / wall))
    print_goal("recurring_cpu", "daemon-cpu/wall-time", cpu / wall, "<", "0.005")
    if plain_beats <= 0 or scanning_beats <= 0:
        sys.exit("recurring_cpu: a plain client made no request in the hold")
    per_beat = cpu / beats
    scanning_per_beat = (scanning1[0] - scanning0[0]) / scanning_beats
    plain_per_beat = (plain1[0] - plain0[0]) / plain_beats
    with open("/proc/loadavg") as f:
        load = f.read().split()[0]
    print("plain C client with session resumption, reading every process's command line first: %d requests, "
          "%.2f ms per request (%d processes, load %s)" % (scanning_beats, 1000 * scanning_per_beat,
                                                          sum(name.isdigit() for name in os.listdir("/proc")), load))
    print_goal("recurring_cpu", "cpu-per-beat/scanning-client", ratio(per_beat, scanning_per_beat), "<=", "1.3")
    print("reference: the same client without the scan: %.2f ms per request, daemon / it x%.2f"
          % (1000 * plain_per_beat, per_beat / plain_per_beat))
finally:
    folder.close()
PY
