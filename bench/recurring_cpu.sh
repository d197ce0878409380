#!/bin/sh
# CPU time of trelkPolicyServer while it holds a recurring check: a process check kept alive
# with its 5-second heartbeat over HTTPS to the gateway simulator, for RECURRING_CPU_SECONDS
# (60 by default). Reads the daemon's CPU time at the start of the hold and at its end, from
# /proc/<pid>/schedstat (nanoseconds) and, as a cross-check, utime + stime of /proc/<pid>/stat
# (clock ticks, coarse at this load), and prints the ratio of that CPU time to the wall time
# of the same span (the share of one core); the goal is under 0.005.
set -eu
build=${1:-build-bench}
daemon="$build/trelkPolicyServer/trelkPolicyServer"
[ -x "$daemon" ] || { echo "recurring_cpu: $daemon not built" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
exec python3 - "$(cd "$(dirname "$daemon")" && pwd)/trelkPolicyServer" "$here/../tools" \
    "${RECURRING_CPU_SECONDS:-60}" <<'PY'
import os, shutil, signal, sys, tempfile, time
binary, tools, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
sys.path.insert(0, tools)
import gateway_simulator as gs
import trelk_pipe as tp

HEARTBEAT = "/vdesk/trelk_recurring_check.eui?nonce=bench"
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """(schedstat CPU time, stat utime + stime) in seconds."""
    with open("/proc/%d/schedstat" % pid) as f:
        scheduled = int(f.read().split()[0]) / 1e9
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return scheduled, (int(fields[11]) + int(fields[12])) / TICKS


work = tempfile.mkdtemp(prefix="trelk-bench-")
try:
    certs = os.path.join(work, "certs")
    gs.make_certificates(certs)
    with gs.Simulator([HEARTBEAT + "=200"],
                      https=(os.path.join(certs, "valid.pem"), os.path.join(certs, "valid.key"))) as gateway:
        env = dict(os.environ, SSL_CERT_FILE=os.path.join(certs, "ca.pem"), HOME=work)
        daemon = tp.Daemon(binary, url="https://127.0.0.1:%d/" % gateway.https_port,
                           session_id="0123456789abcdef0123456789abcdef", env=env)
        daemon.send(tp.check(tp.CHECK_PROCESS, "trelkPolicyServer", nonce="bench"))
        try:
            daemon.read_check_reply()
        except tp.ReplyError as error:
            sys.exit("recurring_cpu: %s" % error)
        # The hold starts after the reply: start-up and the first check are not part of it.
        cpu0, wall0 = cpu_seconds(daemon.pid), time.monotonic()
        time.sleep(seconds)
        cpu1, wall1 = cpu_seconds(daemon.pid), time.monotonic()
        alive = daemon.process.poll() is None
        daemon.process.send_signal(signal.SIGTERM)
        daemon.process.wait(10)
        beats = sum(1 for h in gateway.requests() if h.split(b" ")[1].decode() == HEARTBEAT)
    if not alive or beats == 0:
        sys.exit("recurring_cpu: the daemon did not hold its recurring check (%d heartbeats)" % beats)
    cpu, ticks, wall = cpu1[0] - cpu0[0], cpu1[1] - cpu0[1], wall1 - wall0
    print("recurring check held %.0f s: %d heartbeats, %.4f s CPU (stat: %.2f s), %.2f ms per heartbeat"
          % (wall, beats, cpu, ticks, 1000 * cpu / beats))
    print("daemon CPU / wall time: %.5f (share of one core; goal < 0.005)" % (cpu / wall))
finally:
    shutil.rmtree(work, True)
PY
