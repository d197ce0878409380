#!/usr/bin/env python3
"""The timing of tunnel_ppp.sh: PACKETS (TUNNEL_PPP_PACKETS, default 50000) IPv4 UDP packets
of 1400 bytes through two legs of trelkTunnelHarness, ROUNDS (TUNNEL_PPP_ROUNDS, default 5)
times, the legs interleaved, best round of each.

The legs differ in the stack under test alone. Each carries the same packets, sent by
packet_source.c one send each, into the same far TLS end (tls_front.c), which counts them in C
on both legs, and is timed over the same part of its run: from when its link is up until the
local application has the far end's answer that it holds every byte, both seen on the local
application's socket.
- PPP over TLS (flags 0x80D): the packets go into the harness's packet socket. The far end is
  tls_front --packets, which counts every packet in the tunnel's frames, whole and in order
  (frame_counter.h), and answers with a UDP packet; the rest (the negotiation, the echo) goes
  on to the demo's gateway pages and their PPP peer. The link is up once an ICMP echo came back
  through the tunnel.
- Plain relay (flags 0x5): the same bytes go into the harness's TCP port. The far end is
  tls_front --count, which answers "ready" to a first line (the link is up once that came
  back: the tie connects on the first bytes) and "held <bytes>" once it holds every byte after
  it.
Outside the timed part on both legs: the harness's start, its TLS connection, the tunnel page
and the PPP negotiation, and the end of the run. A far end that does not answer that it holds
everything (a short count, a packet broken or out of order) fails the benchmark, and so does a
harness that does not end 0. The harness's CPU time over the timed part, per packet, is printed
beside the ratio for each leg (medians of the rounds)."""

import ctypes
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
sys.path.insert(0, os.path.join(HERE, "..", "common", "Tunnel", "harness", "tests"))
import tunnel_demo as demo  # noqa: E402
from tunnel_harness_test import checksum, icmp_echo_request, is_echo_reply, private_folder  # noqa: E402
from goal_line import print_goal  # noqa: E402

SIZE = 1400
DISCARD = 9
TIMEOUT = 60
LIBC = ctypes.CDLL(None)


def fail(message):
    sys.exit("tunnel_ppp: " + message)


def cpu_seconds(pid):
    """The CPU time that process `pid` has taken so far, all its threads together, ended ones
    included (its CPU-time clock)."""
    clock = ctypes.c_int()
    error = LIBC.clock_getcpuclockid(pid, ctypes.byref(clock))
    if error:
        raise OSError(error, os.strerror(error))
    return time.clock_gettime(clock.value)


def udp_packet(sequence):
    """Packet `sequence` to the PPP peer's discard port, as the count wants it (frame_counter.h)."""
    payload = struct.pack("!I", sequence) * ((SIZE - 28) // 4)
    udp = struct.pack("!HHHH", 40000, DISCARD, 8 + len(payload), 0) + payload
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), sequence & 0xFFFF, 0, 64, 17, 0,
                         socket.inet_aton(demo.LOCAL), socket.inet_aton(demo.PEER))
    header = header[:10] + struct.pack("!H", checksum(header)) + header[12:]
    return header + udp


def bounded(sock):
    """`sock`, whose every send and receive the kernel bounds by TIMEOUT, the packet source's
    too: a Python socket time-out would make the descriptor non-blocking."""
    limit = struct.pack("ll", TIMEOUT, 0)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, limit)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVTIMEO, limit)
    return sock


def receive(sock, what):
    try:
        return sock.recv(65536)
    except BlockingIOError:
        fail("%s within %d s" % (what, TIMEOUT))
    except OSError as error:
        fail("%s: %s" % (what, error))


def timed_run(harness, source, sock, data, answer):
    """Has packet_source send `data` on `sock`, one send per packet, and waits for `answer()`:
    (its answer, the wall time and the harness's CPU time from the start of the sends)."""
    sender = subprocess.Popen([source, str(sock.fileno()), str(SIZE), str(len(data) // SIZE)],
                              stdin=subprocess.PIPE, pass_fds=[sock.fileno()])
    sender.stdin.write(data)
    sender.stdin.flush()
    cpu = cpu_seconds(harness.pid)
    start = time.monotonic()
    sender.stdin.write(b"s")
    sender.stdin.close()
    said = answer()
    wall = time.monotonic() - start
    cpu = cpu_seconds(harness.pid) - cpu
    if sender.wait(timeout=TIMEOUT) != 0:
        fail("the packet source failed")
    return said, wall, cpu


class Fronts:
    """The two far ends, tls_front each, with one certificate: the count of `count` packets
    before the demo's gateway pages and PPP peer, and the plain relay's sink of `count` packets'
    bytes. A private folder beside the harness holds the pages' record and the harness's packet
    socket."""

    def __init__(self, front, harness, count):
        self.front, self.harness, self.count = front, harness, count

    def __enter__(self):
        self.procs = []
        self.folder = private_folder(near=self.harness)
        subprocess.run([sys.executable, demo.SIMULATOR, "--make-certificates", self.folder], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(self.folder, "script.json"), "w") as out:
            json.dump(demo.SCRIPT, out)
        identity = [self.folder + "/valid.pem", self.folder + "/valid.key"]
        self.gateway_port = self.start([self.front, "--packets", str(self.count)] + identity + [
            sys.executable, os.path.join(HERE, "gateway_behind_tls_front.py"), self.folder + "/script.json",
            self.folder + "/record"])
        self.sink_port = self.start([self.front, "--count", str(self.count * SIZE)] + identity)
        self.ca = self.folder + "/ca.pem"
        return self

    def start(self, args):
        proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        self.procs.append(proc)
        return int(proc.stdout.readline())

    def __exit__(self, *_):
        for proc in self.procs:
            proc.terminate()
            proc.wait()
        shutil.rmtree(self.folder)


def through_ppp(harness, source, data, fronts):
    proc = None
    try:
        with open(os.devnull, "w") as quiet:
            saved, sys.stdout = sys.stdout, quiet
            try:
                proc = demo.start_harness(harness, fronts.folder, fronts.gateway_port)
            finally:
                sys.stdout = saved
        link = bounded(socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET))
        link.connect(fronts.folder + "/link/socket")
        link.send(icmp_echo_request(demo.LOCAL, demo.PEER, 4242, 1))
        if not is_echo_reply(receive(link, "no echo reply through the PPP tunnel"), demo.PEER, 4242, 1):
            fail("no echo reply through the PPP tunnel")

        def answer():
            packet = receive(link, "no answer from the far end's count")
            if not packet:
                fail("the PPP link ended before the far end's count answered")
            header = (packet[0] & 0x0F) * 4
            if (len(packet) < header + 8 or packet[9] != 17 or packet[12:16] != socket.inet_aton(demo.PEER)
                    or struct.unpack("!H", packet[header:header + 2])[0] != DISCARD):
                fail("a packet other than the far end's answer came back: %s" % packet[:64].hex())
            return packet[header + 8:].decode("latin-1")

        said, wall, cpu = timed_run(proc, source, link, data, answer)
        if said != "held %d" % (len(data) // SIZE):
            fail("the far end's count answered %r for %d packets" % (said, len(data) // SIZE))
        link.close()
        out, err = proc.communicate(timeout=TIMEOUT)
        if proc.returncode != 0:
            fail("the PPP run ended %d: %s%s" % (proc.returncode, out, err))
        return wall, cpu
    finally:
        if proc is not None and proc.poll() is None:
            proc.kill()
            proc.wait()


def through_relay(harness, source, data, fronts):
    proc = subprocess.Popen([harness, "--once", "tcp:127.0.0.1:0", "ChannelConnectionFlags=5",
                             "TunnelHost=127.0.0.1", "TunnelPort=%d" % fronts.sink_port],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                            env=dict(os.environ, SSL_CERT_FILE=fronts.ca))
    try:
        proc.stdin.close()
        port = int(proc.stdout.readline().split(":")[-1])
        local = bounded(socket.create_connection(("127.0.0.1", port)))
        got = b""

        def line():
            nonlocal got
            while b"\n" not in got:
                chunk = receive(local, "no answer from the sink")
                if not chunk:
                    fail("the relay ended before the sink answered (%r)" % got)
                got += chunk
            said, _, got = got.partition(b"\n")
            return said.decode("latin-1")

        local.sendall(b"ready?\n")
        if line() != "ready":
            fail("the sink did not say it was ready")
        said, wall, cpu = timed_run(proc, source, local, data, line)
        if said != "held %d" % len(data):
            fail("the sink answered %r for %d bytes" % (said, len(data)))
        local.shutdown(socket.SHUT_WR)
        while receive(local, "the relay did not end"):
            pass
        local.close()
        out = proc.stdout.read()
        proc.wait(timeout=TIMEOUT)
        if proc.returncode != 0:
            fail("the relay's run ended %d: %s" % (proc.returncode, out))
        return wall, cpu
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def median(values):
    return sorted(values)[len(values) // 2]


def main():
    harness, front, source = (os.path.abspath(path) for path in sys.argv[1:4])
    count = int(os.environ.get("TUNNEL_PPP_PACKETS", 50000))
    rounds = int(os.environ.get("TUNNEL_PPP_ROUNDS", 5))
    data = b"".join(udp_packet(i) for i in range(count))
    with Fronts(front, harness, count) as fronts:
        ppp, relay = [], []
        for _ in range(rounds):
            ppp.append(through_ppp(harness, source, data, fronts))
            relay.append(through_relay(harness, source, data, fronts))
    best_ppp, best_relay = min(wall for wall, _ in ppp), min(wall for wall, _ in relay)
    print("%d IP packets of %d bytes, from the link up to the far end's answer that it holds them all: "
          "PPP over TLS (0x80D) %.0f packets/s, plain relay (0x5) %.0f packets/s"
          % (count, SIZE, count / best_ppp, count / best_relay))
    cpu_ppp, cpu_relay = median([cpu for _, cpu in ppp]) / count, median([cpu for _, cpu in relay]) / count
    print("the harness's CPU per packet: PPP over TLS %.2f us, plain relay %.2f us (relay/PPP %.3f)"
          % (cpu_ppp * 1e6, cpu_relay * 1e6, cpu_relay / cpu_ppp))
    print_goal("tunnel_ppp", "ppp/plain-relay-throughput", best_relay / best_ppp, ">=", "0.6")


if __name__ == "__main__":
    main()
