#!/usr/bin/env python3
"""The timing of tunnel_ppp.sh: PACKETS (TUNNEL_PPP_PACKETS, default 50000) IPv4 UDP packets
of 1400 bytes, ROUNDS (TUNNEL_PPP_ROUNDS, default 3) times, the two stacks interleaved, best
round of each.

PPP over TLS: the packets go into the harness's packet socket once the tunnel is up, one send
each from packet_source.c (the gateway: tls_front ending TLS before the demo's gateway pages
and PPP peer); an ICMP echo request follows them, and the time ends with its reply (the peer
handles frames in order, so every packet has reached it). Plain relay: the same bytes into
the harness's TCP port, and the time ends when the tie has closed its TLS connection after the
last byte."""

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
from tunnel_tie import TlsSink, run_tie  # noqa: E402

SIZE = 1400
TIMEOUT = 60


def udp_packet(sequence):
    payload = struct.pack("!I", sequence) * ((SIZE - 28) // 4)
    udp = struct.pack("!HHHH", 40000, 9, 8 + len(payload), 0) + payload
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), sequence & 0xFFFF, 0, 64, 17, 0,
                         socket.inet_aton(demo.LOCAL), socket.inet_aton(demo.PEER))
    header = header[:10] + struct.pack("!H", checksum(header)) + header[12:]
    return header + udp


class Gateway:
    """The demo's gateway pages behind tls_front, which ends TLS in C (a Python or socat TLS
    server spends more per 1400-byte record than the tunnel does): port, folder (a private
    one beside the harness, which also holds the harness's packet socket)."""

    def __init__(self, front, harness):
        self.front = front
        self.harness = harness

    def __enter__(self):
        self.folder = private_folder(near=self.harness)
        subprocess.run([sys.executable, demo.SIMULATOR, "--make-certificates", self.folder], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(self.folder, "script.json"), "w") as out:
            json.dump(demo.SCRIPT, out)
        self.proc = subprocess.Popen([self.front, self.folder + "/valid.pem", self.folder + "/valid.key",
                                      sys.executable, os.path.join(HERE, "gateway_behind_tls_front.py"),
                                      self.folder + "/script.json", self.folder + "/record"],
                                     stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())
        return self

    def __exit__(self, *_):
        self.proc.terminate()
        self.proc.wait()
        shutil.rmtree(self.folder)


def through_ppp(harness, source, data, gateway):
    proc = None
    try:
        with open(os.devnull, "w") as quiet:
            saved, sys.stdout = sys.stdout, quiet
            try:
                proc = demo.start_harness(harness, gateway.folder, gateway.port)
            finally:
                sys.stdout = saved
        link = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        # The kernel bounds each send and receive, the packet source's too: a Python socket
        # time-out would make the descriptor non-blocking.
        limit = struct.pack("ll", TIMEOUT, 0)
        link.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, limit)
        link.setsockopt(socket.SOL_SOCKET, socket.SO_RCVTIMEO, limit)
        link.connect(gateway.folder + "/link/socket")
        # The tunnel is up once an echo comes back.
        link.send(icmp_echo_request(demo.LOCAL, demo.PEER, 4242, 1))
        if not is_echo_reply(link.recv(65536), demo.PEER, 4242, 1):
            sys.exit("tunnel_ppp: no echo reply through the PPP tunnel")
        sender = subprocess.Popen([source, str(link.fileno()), str(SIZE), str(len(data) // SIZE)],
                                  stdin=subprocess.PIPE, pass_fds=[link.fileno()])
        sender.stdin.write(data)
        sender.stdin.flush()
        start = time.monotonic()
        sender.stdin.write(b"s")
        sender.stdin.close()
        if sender.wait(timeout=TIMEOUT) != 0:
            sys.exit("tunnel_ppp: the packet source failed")
        link.send(icmp_echo_request(demo.LOCAL, demo.PEER, 4242, 2))
        while not is_echo_reply(link.recv(65536), demo.PEER, 4242, 2):
            pass
        wall = time.monotonic() - start
        link.close()
        proc.communicate(timeout=TIMEOUT)
        return wall
    finally:
        if proc is not None and proc.poll() is None:
            proc.kill()
            proc.wait()


def through_relay(harness, data, sink):
    def send(port, size):
        with socket.create_connection(("127.0.0.1", port)) as source:
            source.sendall(data)
            source.shutdown(socket.SHUT_WR)
    return run_tie(harness, sink.port, sink.ca, len(data), send)


def main():
    harness, front, source = (os.path.abspath(path) for path in sys.argv[1:4])
    count = int(os.environ.get("TUNNEL_PPP_PACKETS", 50000))
    rounds = int(os.environ.get("TUNNEL_PPP_ROUNDS", 3))
    data = b"".join(udp_packet(i) for i in range(count))
    with TlsSink() as sink, Gateway(front, harness) as gateway:
        ppp, relay = [], []
        for _ in range(rounds):
            ppp.append(through_ppp(harness, source, data, gateway))
            relay.append(through_relay(harness, data, sink))
    print("%d IP packets of %d bytes: PPP over TLS (0x80D) %.0f packets/s, plain relay (0x5) %.0f packets/s"
          % (count, SIZE, count / min(ppp), count / min(relay)))
    print_goal("tunnel_ppp", "ppp/plain-relay-throughput", min(relay) / min(ppp), ">=", "0.6")


if __name__ == "__main__":
    main()
