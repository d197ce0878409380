#!/usr/bin/env python3
"""The PPP peer's count of a benchmark's packets (ppp_peer.py --expect), on which tunnel_ppp.sh
judges that the tunnel carried every packet: the peer, a real process, is fed Trelk frames over
a socket pair, and its answer is read from what it sends back."""

import os
import socket
import struct
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "..", "ppp_peer.py")
sys.path.insert(0, os.path.join(HERE, ".."))
from ppp_peer import checksum  # noqa: E402

TIMEOUT = 20
LOCAL, PEER_IP = "10.0.0.2", "10.0.0.1"


def packet(sequence, payload=None, port=9):
    """A UDP packet to the peer's port `port` whose payload is `sequence` as 4 bytes, repeated."""
    payload = struct.pack("!I", sequence) * 10 if payload is None else payload
    udp = struct.pack("!HHHH", 40000, port, 8 + len(payload), 0) + payload
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0,
                         socket.inet_aton(LOCAL), socket.inet_aton(PEER_IP))
    return header[:10] + struct.pack("!H", checksum(header)) + header[12:] + udp


def frame(ip):
    ppp = b"\xff\x03\x00\x21" + ip
    return b"\xa7\x00" + struct.pack("!H", len(ppp)) + ppp


def answers(data):
    """The payloads of the UDP packets from the peer's port 9 to the sender's in `data`, the
    Trelk frames the peer sent."""
    found, at = [], 0
    while at + 4 <= len(data):
        end = at + 4 + struct.unpack_from("!H", data, at + 2)[0]
        ppp, at = data[at + 4:end], end
        ip = ppp[4:]
        if ppp[2:4] == b"\x00\x21" and len(ip) >= 28 and ip[9] == 17 and ip[20:24] == struct.pack("!HH", 9, 40000):
            found.append(ip[28:].decode())
    return found


class ExpectedPackets(unittest.TestCase):
    def run_peer(self, frames, expected):
        """Feeds the peer `frames`, then ends the connection: what it answered, and what it said
        on standard error."""
        ours, theirs = socket.socketpair()
        with ours:
            peer = subprocess.Popen([sys.executable, PEER, "--fd", str(theirs.fileno()), "--framing", "trelk",
                                     "--expect", str(expected)], pass_fds=[theirs.fileno()],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            theirs.close()
            ours.settimeout(TIMEOUT)
            ours.sendall(b"".join(frames))
            ours.shutdown(socket.SHUT_WR)
            sent = b""
            while chunk := ours.recv(65536):
                sent += chunk
        _, err = peer.communicate(timeout=TIMEOUT)
        return answers(sent), err

    def test_every_packet_whole_and_in_order_is_counted_and_a_short_count_is_told(self):
        cut = packet(1)
        cut = cut[:2] + struct.pack("!H", len(cut) + 4) + cut[4:]  # its IP length says more
        # (packets sent, the peer's answers, what it says at its end)
        rows = [
            ("all", [packet(0), packet(1), packet(2)], ["held 3"], ""),
            ("others between", [packet(0), packet(7, port=53), packet(1), packet(2)], ["held 3"], ""),
            ("one missing", [packet(0), packet(2), packet(3)], ["wrong 1"], ""),
            ("out of order", [packet(1), packet(0), packet(2)], ["wrong 0"], ""),
            ("one cut", [packet(0), cut, packet(2)], ["wrong 1"], ""),
            ("one changed", [packet(0), packet(1, struct.pack("!I", 1) * 9 + b"\0\0\0\0"), packet(2)],
             ["wrong 1"], ""),
            ("short", [packet(0), packet(1)], [], "ppp_peer: 2 of the 3 packets expected came\n"),
        ]
        for name, packets, answered, said in rows:
            with self.subTest(name):
                got, err = self.run_peer([frame(p) for p in packets], 3)
                self.assertEqual(answered, got)
                self.assertEqual(said, err)


if __name__ == "__main__":
    unittest.main()
