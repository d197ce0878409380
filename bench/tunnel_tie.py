#!/usr/bin/env python3
"""The relay timing of tunnel_tie.sh: BYTES (TUNNEL_TIE_BYTES, default 128 MiB) from a
loopback source through each relay into one TLS sink, ROUNDS (TUNNEL_TIE_ROUNDS, default 5)
times, the relays interleaved; medians of the wall time from the source's connect until the
relay has ended (everything written to the sink and the connection closed)."""

import os
import socket
import subprocess
import sys
import time

from goal_line import print_goal

HERE = os.path.dirname(os.path.abspath(__file__))
SIMULATOR = os.path.join(HERE, "..", "tools", "gateway_simulator.py")
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from scratch_folder import ScratchFolder  # noqa: E402
CHUNK = b"\xa5" * (1 << 20)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def send_all(port, size):
    with socket.create_connection(("127.0.0.1", port)) as source:
        left = size
        while left > 0:
            piece = CHUNK[:min(left, len(CHUNK))]
            source.sendall(piece)
            left -= len(piece)
        source.shutdown(socket.SHUT_WR)


def run_tie(harness, sink_port, ca, size, send=send_all):
    """Wall time of the tie relaying `size` bytes, fed by send(port, size), into the sink."""
    proc = subprocess.Popen([harness, "--once", "tcp:127.0.0.1:0", "ChannelConnectionFlags=5",
                             "TunnelHost=127.0.0.1", "TunnelPort=%d" % sink_port],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                            env=dict(os.environ, SSL_CERT_FILE=ca))
    proc.stdin.close()
    port = int(proc.stdout.readline().split(":")[-1])
    start = time.monotonic()
    send(port, size)
    out = proc.stdout.read()
    proc.wait()
    wall = time.monotonic() - start
    stats = [l for l in out.splitlines() if l.startswith("stats ")]
    # The socket layer at the bottom carried the bytes and the TLS records around them.
    if proc.returncode != 0 or not stats or int(stats[0].split()[4]) < size:
        sys.exit("tunnel_tie: the tie did not relay %d bytes: %s" % (size, out))
    return wall


class TlsSink:
    """A socat TLS server writing whatever comes to /dev/null, with a throw-away CA: port,
    ca (the CA file)."""

    def __enter__(self):
        self.scratch = ScratchFolder("trelk-tls-sink-")
        self.folder = self.scratch.path
        subprocess.run([sys.executable, SIMULATOR, "--make-certificates", self.folder], check=True,
                       stdout=subprocess.DEVNULL)
        self.ca = os.path.join(self.folder, "ca.pem")
        self.port = free_port()
        self.proc = subprocess.Popen(["socat", "-u", "OPENSSL-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork,cert=%s,key=%s,"
                                      "verify=0" % (self.port, self.folder + "/valid.pem", self.folder + "/valid.key"),
                                      "OPEN:/dev/null,wronly"])
        time.sleep(0.3)
        return self

    def __exit__(self, *_):
        self.proc.terminate()
        self.proc.wait()
        self.scratch.close()


def run_socat(sink_port, ca, size):
    port = free_port()
    proc = subprocess.Popen(["socat", "-u", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port,
                             "OPENSSL:127.0.0.1:%d,cafile=%s" % (sink_port, ca)])
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port)).close()
            break
        except OSError:
            time.sleep(0.02)
    # The probe above took socat's one connection; start it again for the measured one.
    proc.wait()
    proc = subprocess.Popen(["socat", "-u", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port,
                             "OPENSSL:127.0.0.1:%d,cafile=%s" % (sink_port, ca)])
    time.sleep(0.2)
    start = time.monotonic()
    send_all(port, size)
    proc.wait()
    wall = time.monotonic() - start
    if proc.returncode != 0:
        sys.exit("tunnel_tie: socat failed")
    return wall


def main():
    harness = sys.argv[1]
    size = int(os.environ.get("TUNNEL_TIE_BYTES", 128 << 20))
    rounds = int(os.environ.get("TUNNEL_TIE_ROUNDS", 5))
    with TlsSink() as sink:
        times = {"tie": [], "socat": []}
        for _ in range(rounds):
            times["tie"].append(run_tie(harness, sink.port, sink.ca, size))
            times["socat"].append(run_socat(sink.port, sink.ca, size))
        median = {name: sorted(values)[len(values) // 2] for name, values in times.items()}
        print("tunnel tie relay into TLS, %d MiB: tie %.0f MB/s, socat %.0f MB/s"
              % (size >> 20, size / median["tie"] / 1e6, size / median["socat"] / 1e6))
        print_goal("tunnel_tie", "tie/socat-throughput", median["socat"] / median["tie"], ">", "1")


if __name__ == "__main__":
    main()
