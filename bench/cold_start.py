"""Times process starts for cold_start.sh: wall time from spawn to exit and the peak RSS of
each run (wait4), medians over the runs, reported as ratios against the yardstick. The programs
run on a session bus of the script's own; their own output goes to /dev/null, the script's
errors to its standard error."""

import os
import socket
import statistics
import subprocess
import sys
import time

from goal_line import print_goal

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import session_bus  # noqa: E402
from scratch_folder import ScratchFolder  # noqa: E402

program, yardstick, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
# Removed before the script ends; however else it ends, once it has.
home_folder = ScratchFolder("cold-start-")
home = home_folder.path
# Like with like: under an English locale the program loads no translation, as the minimal Qt
# program loads none (under "C" the program would load three that the yardstick does not).
# Nothing of the caller's locale settings outranks LANG.
env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANGUAGE"}
env.update(HOME=home, QT_QPA_PLATFORM="offscreen", LANG="en_US.UTF-8", XDG_RUNTIME_DIR=home)
bus = session_bus.SessionBus(home, env=env)
env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
# The longest query a launch may carry, with a session id in it: the parser reads it all.
query = "server=gateway.example&port=443&protocol=https&sid=" + "a" * 32 + "&token="
LONG_URI = "trelk-epi://x?" + query + "b" * (10240 - len(query))
# The hand-over's launch, which the start and the instance take: a gateway the user trusts on
# a loopback port that refuses connections (bound, not listening), so that its session ends at
# once, without a question or a wait on the network, and the instance with it.
gateway = socket.socket()
gateway.bind(("127.0.0.1", 0))
port = gateway.getsockname()[1]
os.makedirs(os.path.join(home, ".TrelkCorp"))
with open(os.path.join(home, ".TrelkCorp", "trusted_sites.xml"), "w") as f:
    f.write('<?xml version="1.0" encoding="utf-8"?>\n<version>1.0</version><sites><site>https://127.0.0.1:%d</site>'
            '</sites>' % port)
HANDED_URI = "trelk-epi://x?server=127.0.0.1&port=%d&protocol=https&sid=%s" % (port, "h" * 32)
SERVICE = "com.trelk.trelkepi"
# The programs' own output (the refusal's line, say) stays out of the benchmark's.
QUIET = [(os.POSIX_SPAWN_OPEN, fd, os.devnull, os.O_WRONLY, 0) for fd in (1, 2)]


def timed(argv):
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=QUIET)
    _, status, usage = os.wait4(pid, 0)
    return time.perf_counter() - start, usage.ru_maxrss, os.waitstatus_to_exitcode(status)


def owner_present():
    result = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                             "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", SERVICE],
                            capture_output=True, text=True, env=env)
    return "true" in result.stdout


def cpu_ns(pid):
    with open("/proc/%d/schedstat" % pid) as f:
        return int(f.read().split()[0])


def wait_until_idle(pid, quiet=0.05):
    """Until the process has used no CPU for `quiet` seconds: it has finished its own start."""
    last = cpu_ns(pid)
    while True:
        time.sleep(quiet)
        now = cpu_ns(pid)
        if now == last:
            return
        last = now


def hand_overs():
    """Second starts against an owner that has finished its own start, each paired with a run
    of the yardstick in the same state: the owner alive and idle, after the same quiet spell
    (a start that follows a pause runs colder than one right after another; the yardstick's
    back-to-back series above would flatter it). The order alternates within the pairs."""
    yardstick_runs, second_runs = [], []
    for i in range(runs):
        first = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            while not owner_present():
                assert first.poll() is None, "the first instance ended with %d before it took the name" % first.returncode
                time.sleep(0.01)
            for turn in ((0, 1) if i % 2 == 0 else (1, 0)):
                wait_until_idle(first.pid)
                if turn == 0:
                    yardstick_runs.append(timed([yardstick]))
                else:
                    second_runs.append(timed([program, HANDED_URI]))
            # Its session ended at once, and so does the instance.
            first.wait(timeout=30)
        finally:
            if first.poll() is None:
                first.kill()
                first.wait()
    return yardstick_runs, second_runs


def summary(results):
    return statistics.median(r[0] for r in results), max(r[1] for r in results), {r[2] for r in results}


def series(make):
    return summary([make() for _ in range(runs)])


# The bus and the folder end with the script, however the script ends.
try:
    base_t, base_rss, _ = series(lambda: timed([yardstick]))
    first_t, first_rss, first_codes = series(lambda: timed([program, LONG_URI]))
    paired_yardstick, paired_second = hand_overs()
    idle_base_t, idle_base_rss, _ = summary(paired_yardstick)
    second_t, second_rss, second_codes = summary(paired_second)
    assert first_codes == {1}, "the first instance must refuse the launch: %r" % first_codes
    assert second_codes == {0}, "the second start must hand over and end with 0: %r" % second_codes

    print("minimal Qt program     %7.1f ms  %6d KiB" % (base_t * 1e3, base_rss))
    print("first, refuses 10 KiB  %7.1f ms  %6d KiB" % (first_t * 1e3, first_rss))
    print_goal("cold_start", "refusal/minimal-qt-time", first_t / base_t, "<=", "1.5")
    print_goal("cold_start", "refusal/minimal-qt-rss", first_rss / base_rss, "<=", "2")
    print("minimal Qt, idle owner %7.1f ms  %6d KiB" % (idle_base_t * 1e3, idle_base_rss))
    print("second, hands over     %7.1f ms  %6d KiB" % (second_t * 1e3, second_rss))
    print_goal("cold_start", "hand-over/minimal-qt-time", second_t / idle_base_t, "<=", "1.5")
    print_goal("cold_start", "hand-over/minimal-qt-rss", second_rss / idle_base_rss, "<=", "2")
finally:
    bus.close()
    gateway.close()
    home_folder.close()
