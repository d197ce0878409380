#!/usr/bin/env python3
"""trelkTunnelHarness as tests and the demo drive it: the built binary, real sockets, the
scripted PPP peer (tools/ppp_peer.py) and loopback stand-ins for the gateway.

Groups: CommandLine, Peers, ByteStack, PPP. The harness comes from $TRELK_TUNNEL_HARNESS.
"""

import os
import pwd
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "..", "..", "tools")
HARNESS = os.environ.get("TRELK_TUNNEL_HARNESS", "")
PPP_PEER = os.path.join(TOOLS, "ppp_peer.py")
TIMEOUT = 20

SOCKET = 0x1
PROXY = 0x2
TLS = 0x4
COMPRESSION = 0x10
CONVERTER = 0x100
PPP = 0x800


class Harness:
    """One harness process; its standard output read line by line."""

    def __init__(self, listen, settings, session="", once=True, user=None):
        args = [HARNESS] + (["--once"] if once else []) + [listen] + ["%s=%s" % kv for kv in settings]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.proc.stdin.write(session + "\n")
        self.proc.stdin.close()
        self.proc.stdin = None
        self.lines = []
        first = self.line()
        assert first.startswith("listening "), first + self.proc.stderr.read()
        self.address = first.split(" ", 1)[1]

    def line(self):
        text = self.proc.stdout.readline()
        if not text:
            return ""
        self.lines.append(text.rstrip("\n"))
        return self.lines[-1]

    def until(self, prefix):
        while True:
            text = self.line()
            if not text or text.startswith(prefix):
                return text

    def connect(self):
        kind, rest = self.address.split(":", 1)
        if kind == "tcp":
            host, port = rest.rsplit(":", 1)
            return socket.create_connection((host, int(port)), timeout=TIMEOUT)
        s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        s.settimeout(TIMEOUT)
        s.connect(rest)
        return s

    def finish(self):
        """The rest of the output and the exit code."""
        try:
            out, err = self.proc.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
        self.lines += out.splitlines()
        self.stderr = err
        return self.proc.returncode

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.communicate()

    def result(self):
        closed = [l for l in self.lines if l.startswith("closed ")]
        stats = [l for l in self.lines if l.startswith("stats ")]
        return closed[-1].split()[1:], [int(v) for v in stats[-1].split()[1:]]


class EchoServer(threading.Thread):
    """Echoes everything on one loopback connection."""

    def __init__(self):
        super().__init__(daemon=True)
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.port = self.sock.getsockname()[1]
        self.start()

    def run(self):
        conn, _ = self.sock.accept()
        with conn:
            while True:
                data = conn.recv(65536)
                if not data:
                    break
                conn.sendall(data)


class PPPPeer:
    """tools/ppp_peer.py listening on loopback."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([sys.executable, PPP_PEER, "--listen", "127.0.0.1:0", "--duration", "30"] +
                                     list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        assert line.startswith("PORT "), line + self.proc.stderr.read()
        self.port = int(line.split()[1])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.communicate(timeout=TIMEOUT)


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    total = (total >> 16) + (total & 0xFFFF)
    total += total >> 16
    return ~total & 0xFFFF


def icmp_echo_request(source, destination, ident, sequence, payload=b"tunnel harness"):
    icmp = struct.pack("!BBHHH", 8, 0, 0, ident, sequence) + payload
    icmp = icmp[:2] + struct.pack("!H", checksum(icmp)) + icmp[4:]
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(icmp), 1, 0, 64, 1, 0,
                         socket.inet_aton(source), socket.inet_aton(destination))
    header = header[:10] + struct.pack("!H", checksum(header)) + header[12:]
    return header + icmp


def is_echo_reply(packet, source, ident, sequence):
    return (len(packet) >= 28 and packet[9] == 1 and packet[12:16] == socket.inet_aton(source)
            and packet[20] == 0 and struct.unpack("!HH", packet[24:28]) == (ident, sequence))


class CommandLine(unittest.TestCase):
    def test_bad_arguments_print_the_usage_and_exit_2(self):
        for args in ([], ["--once"], ["udp:127.0.0.1:1"], ["tcp:10.1.2.3:80"], ["tcp:127.0.0.1:70000"],
                     ["tcp:127.0.0.1:0", "NoEquals"], ["tcp:127.0.0.1:0", "=value"],
                     ["tcp:127.0.0.1:0", "sessionid=abc"], ["seqpacket:"]):
            with self.subTest(args=args):
                done = subprocess.run([HARNESS] + args, input="", capture_output=True, text=True, timeout=TIMEOUT)
                self.assertEqual(2, done.returncode)
                self.assertIn("usage: trelkTunnelHarness [--once] LISTEN NAME=VALUE...", done.stderr)
                self.assertEqual("", done.stdout)


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv to play another user")
class Peers(unittest.TestCase):
    def other_user_connects(self, address):
        nobody = pwd.getpwnam("nobody")
        code = ("import socket,sys\n"
                "k,r=sys.argv[1].split(':',1)\n"
                "if k=='tcp':\n h,p=r.rsplit(':',1); s=socket.create_connection((h,int(p)))\n"
                "else:\n s=socket.socket(socket.AF_UNIX,socket.SOCK_SEQPACKET); s.connect(r)\n"
                "s.settimeout(10)\n"
                "print(repr(s.recv(100)))\n")
        done = subprocess.run(["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid,
                               "--clear-groups", sys.executable, "-c", code, address],
                              capture_output=True, text=True, timeout=TIMEOUT)
        return nobody.pw_uid, done

    def test_a_peer_of_another_user_is_closed_before_anything_is_sent(self):
        folder = tempfile.mkdtemp()
        os.chmod(folder, 0o755)
        try:
            for listen in ("tcp:127.0.0.1:0", "seqpacket:%s/harness/socket" % folder):
                with self.subTest(listen=listen):
                    harness = Harness(listen, [("ChannelConnectionFlags", SOCKET)], once=False)
                    try:
                        if listen.startswith("seqpacket"):
                            self.assertEqual(0o700, os.stat(folder + "/harness").st_mode & 0o777)
                            os.chmod(folder + "/harness", 0o755)  # let the other user reach the socket
                            os.chmod(folder + "/harness/socket", 0o777)
                        uid, done = self.other_user_connects(harness.address)
                        self.assertIn("b''", done.stdout, done.stderr)
                        self.assertEqual("refused %d" % uid, harness.line())
                    finally:
                        harness.stop()
        finally:
            shutil.rmtree(folder)


class ByteStack(unittest.TestCase):
    def test_bytes_go_both_ways_and_the_run_ends_with_the_local_side(self):
        echo = EchoServer()
        harness = Harness("tcp:127.0.0.1:0", [("ChannelConnectionFlags", SOCKET | COMPRESSION),
                                               ("TunnelHost", "127.0.0.1"), ("TunnelPort", echo.port)])
        try:
            with harness.connect() as local:
                payload = os.urandom(100000)
                threading.Thread(target=local.sendall, args=(payload,), daemon=True).start()
                got = b""
                while len(got) < len(payload):
                    got += local.recv(65536)
                self.assertEqual(payload, got)
            self.assertEqual(0, harness.finish(), harness.lines)
            (result, _), stats = harness.result()
            self.assertEqual("0", result)
            self.assertEqual([len(payload)] * 4, stats)
        finally:
            harness.stop()

    def test_a_stack_that_cannot_be_built_fails_the_run(self):
        harness = Harness("tcp:127.0.0.1:0", [("ChannelConnectionFlags", SOCKET | CONVERTER | PPP)])
        try:
            harness.connect().close()
            self.assertEqual(1, harness.finish())
            self.assertTrue(any("not compatible" in l for l in harness.lines if l.startswith("notice ")),
                            harness.lines)
            (result, _), stats = harness.result()
            self.assertEqual("-1", result)
        finally:
            harness.stop()


class PPPLink(unittest.TestCase):
    def ping_through(self, fast, packet_info):
        peer = PPPPeer("--framing", "trelk" if fast else "hdlc")
        harness = Harness("seqpacket:%s/socket" % self.folder,
                          [("ChannelConnectionFlags", SOCKET | PPP), ("FastPPPMode", 1 if fast else 0),
                           ("UseTUNPacketInfo", 1 if packet_info else 0),
                           ("TunnelHost", "127.0.0.1"), ("TunnelPort", peer.port)])
        # With packet information every packet carries its address family first (2: IPv4).
        prefix = struct.pack("!I", 2) if packet_info else b""
        try:
            with harness.connect() as local:
                for sequence in (1, 2, 3):
                    local.send(prefix + icmp_echo_request("10.0.0.2", "10.0.0.1", 77, sequence))
                    reply = local.recv(65536)
                    self.assertEqual(prefix, reply[:len(prefix)])
                    self.assertTrue(is_echo_reply(reply[len(prefix):], "10.0.0.1", 77, sequence), reply.hex())
            self.assertEqual(0, harness.finish(), harness.lines + [harness.stderr])
            (result, _), stats = harness.result()
            self.assertEqual("0", result)
            self.assertTrue(all(v > 0 for v in stats), stats)
        finally:
            harness.stop()
            peer.stop()

    def setUp(self):
        self.folder = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.folder)

    def test_icmp_echo_in_hdlc_framing(self):
        self.ping_through(fast=False, packet_info=False)

    def test_icmp_echo_in_trelk_frames_with_packet_information(self):
        self.ping_through(fast=True, packet_info=True)

    def test_a_local_hdlc_speaker_reaches_the_gateway_in_trelk_frames(self):
        gateway = PPPPeer("--framing", "trelk")
        harness = Harness("tcp:127.0.0.1:0", [("ChannelConnectionFlags", SOCKET | CONVERTER), ("FastPPPMode", 1),
                                               ("TunnelHost", "127.0.0.1"), ("TunnelPort", gateway.port)])
        try:
            port = harness.address.rsplit(":", 1)[1]
            client = subprocess.Popen([sys.executable, PPP_PEER, "--connect", "127.0.0.1:" + port, "--framing", "hdlc",
                                       "--role", "client", "--ifid", "0200005efffe0002", "--duration", "15"],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            # Both ends bring LCP, IPCP and IPV6CP up through the converter.
            self.assertEqual("UP", client.stdout.readline().strip(), client.stderr.read() if client.poll() else "")
            self.assertEqual("UP", gateway.proc.stdout.readline().strip())
            client.terminate()
            client.communicate(timeout=TIMEOUT)
            self.assertEqual(0, harness.finish(), harness.lines)
            _, stats = harness.result()
            self.assertTrue(all(v > 0 for v in stats), stats)
        finally:
            harness.stop()
            gateway.stop()


if __name__ == "__main__":
    unittest.main()
