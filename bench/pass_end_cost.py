#!/usr/bin/env python3
"""What an ordinary end of a tunnel pass costs, one build of trelkTunnelHarness against
another: the time from the local client's taking of the answer's FIN until the harness's
"closed" line, for a client that half-closes at once and one that stays open, on loopback,
behind a path of 100 ms each way, and behind a bloated one: 20 ms each way through a
bottleneck of 200 KB/s that queues without limit, the gateway's TCP sending with Reno, about a
second of queue at its end (tools/delayed_path.py: as root). The gateway is the simulator over
TLS; it forwards a plain request to a target that answers 100 KB (400 KB on the bloated path),
then ends as a gateway does (its close notification, its close once the client acknowledged
everything), with nothing of the client's unread: every run ends 0, and a run that does not
fails the comparison. The two builds take turns, run by run, so that a busy moment of the
machine falls on both. Not part of run-all: it compares builds, and states no goal.

    bench/pass_end_cost.py OLD_HARNESS NEW_HARNESS [ROUNDS]

prints, for each row and build, the median, the least and the most of ROUNDS runs (default
7) in seconds, and the load average before and after.
"""

import json
import os
import socket
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from delayed_path import DelayedPath  # noqa: E402
import gateway_simulator  # noqa: E402
from scratch_folder import ScratchFolder  # noqa: E402

ANSWER = 100 * 1024
REQUEST = b"GET /answer HTTP/1.0\r\n\r\n"
SESSION = "feedface0123456789abcdef01234567"
PROFILE = {"/pre/config.php": [{"body": "<PROFILE><HEADER_COOKIE>yes</HEADER_COOKIE></PROFILE>"}],
           "/tunnel": [{"tunnel": "forward"}]}
# A run that takes longer than this has failed: the longest row costs about 4 s.
# The bloated path: its bottleneck's rate and the answer that fills it.
BLOATED_RATE, BLOATED_ANSWER = 200 * 1024, 400 * 1024
RUN_LIMIT = 60


class Target(threading.Thread):
    """Answers `answer` bytes to the first bytes of each connection, then closes it."""

    def __init__(self, answer):
        super().__init__(daemon=True)
        self.answer = answer
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.start()

    def run(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with conn:
                conn.recv(65536)
                conn.sendall(b"a" * self.answer)


def one_end(harness, gateway_port, target_port, env, half_close, answer):
    """One pass through `harness`: seconds from the client's taking of the answer's FIN until
    the "closed" line."""
    proc = subprocess.Popen(
        [harness, "--once", "tcp:127.0.0.1:0", "ChannelConnectionFlags=13", "TunnelHost=%s" % DelayedPath.FAR_HOST,
         "TunnelPort=%d" % gateway_port, "ServerName=localhost", "TunnelTypeInt=0", "RemoteHost=127.0.0.1",
         "RemotePort=%d" % target_port], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
        text=True, env=env)
    try:
        proc.stdin.write(SESSION + "\n")
        proc.stdin.close()
        port = int(proc.stdout.readline().rsplit(":", 1)[1])
        with socket.create_connection(("127.0.0.1", port), timeout=RUN_LIMIT) as local:
            local.sendall(REQUEST)
            got = 0
            while chunk := local.recv(65536):
                got += len(chunk)
            ended = time.monotonic()
            if half_close:
                local.shutdown(socket.SHUT_WR)
            closed = proc.stdout.readline()
            cost = time.monotonic() - ended
        proc.wait(RUN_LIMIT)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    if got != answer or not closed.startswith("closed 0 "):
        sys.exit("pass_end_cost: %s ended %r with %d of %d bytes" % (harness, closed.strip(), got, answer))
    return cost


def measure(harnesses, delay, rounds, rate=None, answer=ANSWER):
    """{(build, client): [seconds]} behind a path of `delay` seconds each way (0: loopback, no
    relay), through a bottleneck of `rate` bytes a second toward the harness where one is
    given (the gateway's TCP then sends with Reno), for an answer of `answer` bytes."""
    costs = {}
    with ScratchFolder("pass-end-cost-") as folder:
        gateway_simulator.make_certificates(folder.path)
        script = os.path.join(folder.path, "script.json")
        with open(script, "w") as out:
            json.dump(PROFILE, out)
        path = DelayedPath(delay) if delay else None
        try:
            near = path.near() if path else Nowhere()
            if rate:
                path.set_rate(rate, toward_far=False)
                with path.far():
                    subprocess.run(["sysctl", "-qw", "net.ipv4.tcp_congestion_control=reno"], check=True)
            with path.far() if path else Nowhere():
                target = Target(answer)
                gateway = gateway_simulator.Simulator(
                    [], https=(os.path.join(folder.path, "valid.pem"), os.path.join(folder.path, "valid.key")),
                    options=["--script", script, "--second-host", DelayedPath.FAR_HOST])
            env = dict(os.environ, SSL_CERT_FILE=os.path.join(folder.path, "ca.pem"))
            try:
                for _ in range(rounds):
                    for half_close in (True, False):
                        for build, harness in harnesses:
                            with near:
                                cost = one_end(harness, gateway.https_port, target.port, env, half_close, answer)
                            costs.setdefault((build, half_close), []).append(cost)
            finally:
                gateway.close()
                target.listener.close()
        finally:
            if path:
                path.close()
    return costs


class Nowhere:
    """In place of a namespace: loopback is the home one's."""

    def __enter__(self):
        return self

    def __exit__(self, *_):
        pass


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    harnesses = [("old", sys.argv[1]), ("new", sys.argv[2])]
    rounds = int(sys.argv[3]) if len(sys.argv) == 4 else 7
    print("load before: %s" % open("/proc/loadavg").read().strip())
    for name, delay, bottleneck in (("loopback", 0, {}), ("100 ms", 0.1, {}),
                                    ("bloated", 0.02, {"rate": BLOATED_RATE, "answer": BLOATED_ANSWER})):
        costs = measure(harnesses, delay, rounds, **bottleneck)
        for half_close in (True, False):
            for build, _ in harnesses:
                runs = costs[(build, half_close)]
                print("%-10s %-18s %s  median %.3f s  least %.3f  most %.3f" % (
                    name, "half-closes at once" if half_close else "stays open", build,
                    statistics.median(runs), min(runs), max(runs)))
    print("load after: %s" % open("/proc/loadavg").read().strip())


if __name__ == "__main__":
    main()
