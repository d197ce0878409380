#!/usr/bin/env python3
"""trelkTunnelHarness as tests and the demo drive it: the built binary, real sockets, the
scripted PPP peer (tools/ppp_peer.py) and loopback stand-ins for the gateway.

Groups: CommandLine, Peers, ByteStack, PPPLink, Gateway, LinkDrops, FloodedLinkDrops,
FloodedLinkLosses and GatewayEnds (through the gateway simulator over TLS with a test CA),
TlsStack, Refusals, Stops, LocalEnds, SilentEnds, TunPath (ping through a TUN interface, as
root), SlowPath (the grace after the gateway's end: behind a path of 300 ms each way or one that
slowed, as root, and on loopback behind a gateway slow to answer). The harness comes from
$TRELK_TUNNEL_HARNESS.
"""

import contextlib
import json
import os
import pwd
import re
import select
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "..", "..", "tools")
HARNESS = os.environ.get("TRELK_TUNNEL_HARNESS", "")
PPP_PEER = os.path.join(TOOLS, "ppp_peer.py")
SIMULATOR = os.path.join(TOOLS, "gateway_simulator.py")
sys.path.insert(0, TOOLS)
from delayed_path import DelayedPath  # noqa: E402
from held_back import CpuWait, end_arrival, unread  # noqa: E402
from ppp_peer import hdlc_encode  # noqa: E402
from scratch_folder import ScratchFolder  # noqa: E402
from tls12_front import Tls12Front  # noqa: E402
from tls_records import RECORD_OVERHEAD  # noqa: E402
# Every wait ends with what it waits for (an answer, a process end); the bound is room for a
# sanitizer build on a busy machine, and running out of it fails the test.
TIMEOUT = 60
# How long the harness's lingering close gives a local client, from its taking of the end, to
# say more (LingeringClose.cpp).
QUIET_AFTER_THE_END = 1.0

SOCKET = 0x1
PROXY = 0x2
TLS = 0x4
HTTP = 0x8
COMPRESSION = 0x10
UDP = 0x40
CONVERTER = 0x100
PPP = 0x800


def keeps_others_out(path):
    """Whether `path` and every folder above it are real folders of this user or root that
    neither group nor others may write, or sticky folders of root (as /tmp): what the harness
    asks of the folders above a LISTEN socket's folder, which a folder made in `path` is."""
    walked = "/"
    for part in [""] + os.path.abspath(path).strip("/").split("/"):
        walked = os.path.join(walked, part)
        status = os.lstat(walked)
        if sticky_of_root(walked):
            continue
        if (not stat.S_ISDIR(status.st_mode) or status.st_uid not in (0, os.geteuid())
                or status.st_mode & (stat.S_IWGRP | stat.S_IWOTH)):
            return False
    return True


def sticky_of_root(path):
    status = os.lstat(path)
    return stat.S_ISDIR(status.st_mode) and status.st_uid == 0 and status.st_mode & stat.S_ISVTX


def private_folder(near=None):
    """A new folder whose way nobody else may change, for LISTEN sockets: beside the harness
    (`near`, else $TRELK_TUNNEL_HARNESS), whose folders others may still pass through, else
    in the home folder."""
    near = near or HARNESS
    for base in (os.path.dirname(os.path.abspath(near)) if near else None, os.path.expanduser("~")):
        if base and os.path.isdir(base) and keeps_others_out(base):
            return tempfile.mkdtemp(prefix="harness-", dir=base)
    raise RuntimeError("no folder whose way only this user or root may change")


class Harness:
    """One harness process; its standard output read line by line."""

    def __init__(self, listen, settings, session="", once=True, env=None):
        args = [HARNESS] + (["--once"] if once else []) + [listen] + ["%s=%s" % kv for kv in settings]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=env)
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


def hdlc_frames(stream):
    """The frames of an HDLC byte stream, unescaped and without their check sequences."""
    frames = [re.sub(rb"\x7d(.)", lambda m: bytes([m.group(1)[0] ^ 0x20]), raw, flags=re.S)
              for raw in stream.split(b"\x7e")]
    return [frame[:-2] for frame in frames if len(frame) > 2]


def listening_socket(backlog=1):
    """A TCP socket listening on a loopback port the kernel picks, and that port."""
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    sock.listen(backlog)
    return sock, sock.getsockname()[1]


class EchoServer(threading.Thread):
    """Echoes everything on `connections` loopback connections, one after the other, each
    until its peer ends its sending side (or the connection fails)."""

    def __init__(self, connections=1):
        super().__init__(daemon=True)
        self.connections = connections
        self.sock, self.port = listening_socket()
        self.start()

    def run(self):
        for _ in range(self.connections):
            conn, _ = self.sock.accept()
            with conn:
                try:
                    while True:
                        data = conn.recv(65536)
                        if not data:
                            break
                        conn.sendall(data)
                except OSError:
                    pass
        self.sock.close()


class TcpRelay(threading.Thread):
    """A plain TCP relay on loopback in front of `port`, as the stack's proxy setting or a
    balancer puts one between the harness and the gateway: takes one connection and copies
    each way, passing a FIN on as a half-close; `carried` counts what went toward the port."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.target = port
        self.carried = 0
        self.sock, self.port = listening_socket()
        self.start()

    def run(self):
        with self.sock:
            near, _ = self.sock.accept()
        with near, socket.create_connection(("127.0.0.1", self.target), timeout=TIMEOUT) as far:
            back = threading.Thread(target=self.copy, args=(far, near), daemon=True)
            back.start()
            self.copy(near, far, count=True)
            back.join(TIMEOUT)

    def copy(self, source, sink, count=False):
        try:
            while chunk := source.recv(65536):
                sink.sendall(chunk)
                self.carried += len(chunk) if count else 0
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def pattern(size):
    """The bytes a DownloadTarget sends: 0, 1, ..., 255, 0, ..."""
    return (bytes(range(256)) * (size // 256 + 1))[:size]


class DownloadTarget(threading.Thread):
    """What the gateway's forward reaches: takes `connections` loopback connections one after
    the other; once a connection's first bytes came (`asked` is set then) and `go` (an Event)
    is set, when given, sends pattern(`size`) on it (None: without end, until the connection
    breaks; with `page`, a first request gets pattern(`page`) and the next bytes count as the
    first), then closes it, or with `hold` says nothing more and keeps it open, whatever its
    peer does, until the target is stopped, or with `then_read` shuts its sending side only
    and reads what still comes until its peer's end (`received`, whole once `read_all` is
    set)."""

    def __init__(self, size, hold=False, connections=1, then_read=False, go=None, page=0):
        super().__init__(daemon=True)
        self.size, self.hold, self.connections, self.then_read, self.go = size, hold, connections, then_read, go
        self.page = page
        self.received = bytearray()
        self.asked = threading.Event()
        self.read_all = threading.Event()
        self.stopped = threading.Event()
        self.sock, self.port = listening_socket(4)
        self.start()

    def run(self):
        piece = pattern(1 << 16)
        for _ in range(self.connections):
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                try:
                    conn.recv(65536)
                    if self.page:
                        conn.sendall(pattern(self.page))
                        conn.recv(65536)
                    self.asked.set()
                    if self.go is not None:
                        self.go.wait()
                    sent = 0
                    while not self.stopped.is_set() and (self.size is None or sent < self.size):
                        chunk = piece if self.size is None else piece[:self.size - sent]
                        conn.sendall(chunk)
                        sent += len(chunk)
                    if self.hold:
                        self.stopped.wait()
                    elif self.then_read:
                        conn.shutdown(socket.SHUT_WR)
                        while chunk := conn.recv(65536):
                            self.received += chunk
                        self.read_all.set()
                except OSError:
                    pass

    def stop(self):
        self.stopped.set()
        if self.go is not None:
            self.go.set()
        self.sock.close()


def harness_side_state(harness, local):
    """The TCP state of the harness's end of `local`'s connection, as /proc/net/tcp writes it
    ("01" established, "04" and "05" once the harness sent its FIN), or None."""
    harness_port = int(harness.address.rsplit(":", 1)[1])
    local_port = local.getsockname()[1]
    with open("/proc/net/tcp") as table:
        for row in (line.split() for line in table.readlines()[1:]):
            if row[1].endswith(":%04X" % harness_port) and row[2].endswith(":%04X" % local_port):
                return row[3]
    return None


def unread_from(port):
    """Bytes that the server side of the established loopback connection to the TCP `port` (a
    gateway's) has sent and its client has not read: not yet acknowledged by the client's
    kernel, or come and waiting unread, as /proc/net/tcp shows the two sockets' queues. None
    when there is no such connection."""
    with open("/proc/net/tcp") as table:
        rows = [line.split() for line in table.readlines()[1:]]
    established = [row for row in rows if row[3] == "01" and ":%04X" % port in (row[1][-5:], row[2][-5:])]
    if not established:
        return None
    # tx_queue:rx_queue, in hexadecimal: the server's sent and unacknowledged, the client's unread.
    return sum(int(row[4].split(":")[0 if row[1].endswith(":%04X" % port) else 1], 16) for row in established)


def wait_for(fact, what, seconds=TIMEOUT):
    """Waits until `fact()` holds; fails with `what` when `seconds` pass first."""
    deadline = time.monotonic() + seconds
    while not fact():
        if time.monotonic() >= deadline:
            raise AssertionError("%s within %g s" % (what, seconds))
        time.sleep(0.02)


def read_exactly(local, size):
    """The next `size` bytes of `local`, fewer when it ends first."""
    got = bytearray()
    while len(got) < size:
        chunk = local.recv(size - len(got))
        if not chunk:
            break
        got += chunk
    return bytes(got)


def read_to_the_end(local, got=None, pause=0):
    """Reads `local` until its end ("fin" or "reset", or "open" when nothing came for TIMEOUT
    seconds), appending to `got`; with `pause`, slowly: one small read per pause."""
    got = bytearray() if got is None else got
    while True:
        try:
            chunk = local.recv(4096 if pause else 65536)
        except ConnectionResetError:
            return "reset"
        except socket.timeout:
            return "open"
        if not chunk:
            return "fin"
        got += chunk
        if pause:
            time.sleep(pause)


@contextlib.contextmanager
def sampled(waits, every=0.1):
    """Samples `waits` (a CpuWait) every `every` seconds, on a thread of its own, while the
    block runs, and once more at its end."""
    done = threading.Event()

    def sample():
        while not done.wait(every):
            waits.sample()

    waits.sample()
    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    try:
        yield waits
    finally:
        done.set()
        sampler.join()
        waits.sample()


def own_fin_and_pass_end(log):
    """From the harness's detail log, when (ms from the pass's start, its own clock) our FIN
    after the tunnel side's end went and when the pass ended, from its record of the last
    pass's end."""
    found = re.findall(r"the pass's end at (\d+) ms .*; our FIN after the tunnel side's end sent at (\d+),", log)
    if not found:
        raise AssertionError("no record of a pass's end with our FIN sent:\n" + log)
    ended, sent = found[-1]
    return int(sent), int(ended)


class Simulator:
    """tools/gateway_simulator.py over HTTPS with a throw-away CA, answering a JSON script."""

    def __init__(self, folder, script, leaf="valid", extra=()):
        self.folder = folder
        if not os.path.exists(os.path.join(folder, "ca.pem")):
            subprocess.run([sys.executable, SIMULATOR, "--make-certificates", folder], check=True)
        with open(os.path.join(folder, "script.json"), "w") as out:
            json.dump(script, out)
        self.proc = subprocess.Popen([sys.executable, SIMULATOR, "--https", "0", "--record", folder + "/record",
                                      "--cert", "%s/%s.pem" % (folder, leaf), "--key", "%s/%s.key" % (folder, leaf),
                                      "--script", folder + "/script.json"] + list(extra),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # "http PORT" too when `extra` asks for the plain listener.
        self.ports = {}
        line = self.proc.stdout.readline()
        while line.split()[:1] in (["http"], ["https"]):
            self.ports[line.split()[0]] = int(line.split()[1])
            line = self.proc.stdout.readline()
        assert line.strip() == "ready" and "https" in self.ports, line + self.proc.stderr.read()
        self.port = self.ports["https"]
        self.env = dict(os.environ, SSL_CERT_FILE=os.path.join(folder, "ca.pem"))
        # The requests made before the row's tunnel (see forget_tunnel_end()).
        self.requests_before = 0

    def requests(self):
        record = os.path.join(self.folder, "record")
        found = []
        for name in sorted(os.listdir(record)):
            if name.endswith(".req"):
                with open(os.path.join(record, name), "rb") as request:
                    found.append(request.read())
        return found

    def record_file(self, name):
        return os.path.join(self.folder, "record", name)

    def tunnel_end(self):
        """How the client ended its side of the row's tunnel, as the simulator saw it
        ("close_notify", "fin", "reset", "error"), or None before its end. The row's tunnel is
        the first since forget_tunnel_end() (or the start) whose end the simulator noted: its
        record is the tunnel's own, which the late end of an earlier row's never overwrites."""
        numbered = [(int(name.split(".")[0]), name) for name in os.listdir(os.path.join(self.folder, "record"))
                    if name.endswith(".end") and name.split(".")[0].isdigit()]
        ends = sorted(end for end in numbered if end[0] > self.requests_before)
        if not ends:
            return None
        with open(self.record_file(ends[0][1])) as end:
            return end.read().strip()

    def step(self, name):
        """When (the monotonic clock) the simulator's last tunnel came to its step `name` (see
        TunnelMeasures), or None."""
        try:
            with open(self.record_file("tunnel.steps")) as steps:
                times = [float(line.rsplit(" ", 1)[1]) for line in steps if line.rsplit(" ", 1)[0] == name]
        except FileNotFoundError:
            return None
        return times[-1] if times else None

    def client_sent(self):
        """What the client sent on a silent tunnel, as the simulator recorded it so far."""
        try:
            with open(self.record_file("tunnel"), "rb") as sent:
                return sent.read()
        except FileNotFoundError:
            return b""

    def client_bytes(self):
        """What became of the client's bytes in the last carried tunnel, as the simulator
        noted when it closed it: {"read": N, "forwarded": N, "raw-left": N} (see
        TunnelMeasures), or None before that."""
        try:
            with open(self.record_file("tunnel.client")) as told:
                words = told.read().split()
        except FileNotFoundError:
            return None
        return {name: int(value) for name, value in zip(words[::2], words[1::2])}

    def forget_tunnel_end(self):
        """Makes the next tunnel the row's: tunnel_end() tells its end, not an earlier one's.
        Called between rows, once the earlier row's harness has exited: its requests are all
        recorded, whatever the simulator still notes of its tunnel."""
        self.requests_before = len(self.requests())

    def wait_for_tunnel_end(self, seconds):
        deadline = time.monotonic() + seconds
        while self.tunnel_end() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        return self.tunnel_end()

    def stop(self):
        self.proc.stdin.close()
        self.proc.stdin = None
        self.proc.terminate()
        self.proc.communicate(timeout=TIMEOUT)


PROFILE = {"/pre/config.php": [{"body": "<PROFILE><HEADER_COOKIE>yes</HEADER_COOKIE></PROFILE>"}]}
SESSION = "feedface0123456789abcdef01234567"


def gateway_settings(simulator, flags, *extra):
    return [("ChannelConnectionFlags", flags), ("TunnelHost", "127.0.0.1"), ("TunnelPort", simulator.port)] + list(extra)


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


def connects_in_flight(port):
    """Connects from this host to the IPv4 `port` that wait for the peer's answer (SYN_SENT in
    /proc/net/tcp)."""
    with open("/proc/net/tcp") as table:
        rows = [line.split() for line in table.readlines()[1:]]
    return len([row for row in rows if row[2].endswith(":%04X" % port) and row[3] == "02"])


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


def numbered_echo_requests(source, destination, first_ident, size):
    """A function of n = 0, 1, ... that gives the n-th of a run of distinct ICMP echo requests of
    `size` bytes from `source` to `destination` (identifier first_ident + n // 65536, sequence
    n % 65536), from one template and its checksum's sum without them: fast enough for a
    flood."""
    template = bytearray(icmp_echo_request(source, destination, 0, 0, payload=b"f" * (size - 28)))
    template[22:24] = b"\0\0"
    unfolded = ~checksum(bytes(template[20:])) & 0xFFFF

    def request(n):
        ident, sequence = first_ident + n // 65536, n % 65536
        total = unfolded + ident + sequence
        total = (total & 0xFFFF) + (total >> 16)
        total = (total & 0xFFFF) + (total >> 16)
        template[22:28] = struct.pack("!HHH", ~total & 0xFFFF, ident, sequence)
        return bytes(template)

    return request


def udp_packet(source, destination, port, payload):
    udp = struct.pack("!HHHH", 40000, port, 8 + len(payload), 0) + payload
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0, 64, 17, 0,
                         socket.inet_aton(source), socket.inet_aton(destination))
    return header[:10] + struct.pack("!H", checksum(header)) + header[12:] + udp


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


    def test_a_stack_behind_the_other_kind_of_listener_is_refused(self):
        # A PPP stack hands over one packet per message, which a byte stream would merge; a
        # byte stream's cut shows only on TCP. Refused before anything listens, with one line.
        folder = private_folder()
        try:
            for listen, flags in (("tcp:127.0.0.1:0", SOCKET | PPP), ("tcp:127.0.0.1:0", SOCKET | TLS | HTTP | PPP),
                                  ("seqpacket:%s/socket" % folder, SOCKET),
                                  ("seqpacket:%s/socket" % folder, SOCKET | TLS | HTTP | CONVERTER),
                                  ("seqpacket:%s/socket" % folder, None)):
                with self.subTest(listen=listen.split(":")[0], flags=flags):
                    settings = [] if flags is None else ["ChannelConnectionFlags=%d" % flags]
                    done = subprocess.run([HARNESS, "--once", listen] + settings, input="\n", capture_output=True,
                                          text=True, timeout=TIMEOUT)
                    self.assertEqual(1, done.returncode, done.stdout + done.stderr)
                    self.assertEqual("", done.stdout)
                    self.assertEqual(1, len(done.stderr.splitlines()), done.stderr)
                    self.assertIn("LISTEN must be", done.stderr)
                    self.assertFalse(os.path.exists(os.path.join(folder, "socket")))
        finally:
            shutil.rmtree(folder)

    def test_a_listen_folder_others_could_change_is_refused(self):
        # The folder of the socket and every folder above it: a real folder of this user or
        # root that neither group nor others may write; above the socket's folder, a sticky
        # folder of root (as /tmp) too, since others may rename or remove only their own there.
        top = private_folder()
        nobody = pwd.getpwnam("nobody").pw_uid
        shared_folder = ScratchFolder("harness-shared-")  # private, but below the shared /tmp
        shared = shared_folder.path
        try:
            good = os.path.join(top, "good")
            os.mkdir(good, 0o700)
            # (name, folder made in top, its mode, its owner, link target, the socket's folder
            # below it or "", accepted)
            cases = [("a symbolic link to a good folder", "link", 0o700, None, good, "", False),
                     ("a folder its group may write", "group", 0o770, None, None, "", False),
                     ("a folder anyone may write", "anyone", 0o777, None, None, "", False),
                     ("a folder of another user", "theirs", 0o700, nobody, None, "", False),
                     ("a folder of another user anyone may write", "theirs-open", 0o777, nobody, None, "", False),
                     ("a folder of this user only", "own", 0o700, None, None, "", True),
                     ("a folder of this user others may read", "readable", 0o755, None, None, "", True),
                     ("a folder inside a symbolic link", "link-above", 0o700, None, good, "inner", False),
                     ("a folder inside one its group may write", "group-above", 0o770, None, None, "inner", False),
                     ("a folder inside one of another user", "theirs-above", 0o755, nobody, None, "inner", False),
                     ("a folder inside good ones", "own-above", 0o755, None, None, "inner", True),
                     ("a folder inside a sticky one of root", "sticky-above", 0o1777, 0, None, "inner", True),
                     ("a folder inside one anyone may write", "open-above", 0o777, None, None, "inner", False),
                     ("a folder inside a sticky one of another user", "theirs-sticky-above", 0o1777, nobody, None,
                      "inner", False),
                     ("a sticky folder of root itself", "sticky", 0o1777, 0, None, "", False)]
            for name, folder, mode, owner, target, below, accepted in cases:
                with self.subTest(name):
                    if owner is not None and os.geteuid() != 0:
                        self.skipTest("needs root to give a folder away")
                    path = os.path.join(top, folder)
                    if target:
                        os.symlink(target, path)
                    else:
                        os.mkdir(path)
                        os.chmod(path, mode)
                        if owner is not None:
                            os.chown(path, owner, -1)
                    socket_folder = os.path.join(path, below) if below else path
                    if below and not target:
                        os.mkdir(socket_folder, 0o700)
                    self.listens(socket_folder, accepted, path)
            with self.subTest("a folder of this user only below the shared /tmp"):
                if not sticky_of_root(os.path.dirname(shared)):
                    self.skipTest("the temporary folder is no sticky folder of root")
                self.listens(shared, True, os.path.dirname(shared))
                # One the harness makes there is its own, and only its own.
                made = os.path.join(shared, "made")
                self.listens(made, True, shared)
                self.assertEqual(0o700, os.stat(made).st_mode & 0o777)
        finally:
            shutil.rmtree(top)
            shared_folder.close()

    def listens(self, folder, accepted, named):
        """Whether the harness listens in `folder`; a refusal names the folder `named`."""
        if accepted:
            harness = Harness("seqpacket:%s/socket" % folder, [("ChannelConnectionFlags", SOCKET | PPP)])
            harness.stop()
            return
        args = [HARNESS, "--once", "seqpacket:%s/socket" % folder, "ChannelConnectionFlags=%d" % (SOCKET | PPP)]
        done = subprocess.run(args, input="\n", capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(1, done.returncode, done.stdout + done.stderr)
        self.assertEqual("", done.stdout)
        self.assertIn("LISTEN folder " + named + " ", done.stderr)
        self.assertFalse(os.path.exists(os.path.realpath(os.path.join(folder, "socket"))))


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
        folder = private_folder()
        os.chmod(folder, 0o755)
        try:
            for listen in ("tcp:127.0.0.1:0", "seqpacket:%s/harness/socket" % folder):
                with self.subTest(listen=listen):
                    flags = SOCKET | PPP if listen.startswith("seqpacket") else SOCKET
                    harness = Harness(listen, [("ChannelConnectionFlags", flags)], once=False)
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

    def test_a_datagram_longer_than_the_udp_stack_takes_is_dropped_whole(self):
        # Stack 0x151 reads the gateway's datagrams as one stream of Trelk frames and gives the
        # local PPP speaker their HDLC. A datagram over what the UDP channel takes (10,000
        # bytes), a frame of 12,000, is dropped whole and counted: cut, its frame's announced
        # length would run on into the next datagram, and the bytes after it there, a packet's
        # data holding a frame, would reach the speaker as a frame of their own. The next
        # datagram is read from its own first header; an empty one ends the tunnel in order.
        gateway = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        gateway.bind(("127.0.0.1", 0))
        gateway.settimeout(TIMEOUT)
        harness = Harness("tcp:127.0.0.1:0", [("ChannelConnectionFlags", SOCKET | UDP | COMPRESSION | CONVERTER),
                                               ("FastPPPMode", 1), ("tunnel_dtls", 1), ("TunnelHost", "127.0.0.1"),
                                               ("TunnelPort", gateway.getsockname()[1])])

        def trelk(payload):
            return b"\xa7\x00" + struct.pack("!H", len(payload)) + payload

        ip = b"\xff\x03\x00\x21"
        over_long = trelk(b"o" * (12000 - 4))
        first = ip + b"a" * (1500 - 8)
        # 2,000 bytes into the datagram, where the cut frame's skip would end: a frame inside
        # the second frame's packet.
        second = bytearray(ip + b"b" * (1000 - 8))
        inner = trelk(ip + b"made of a packet's data")
        second[2000 - 1500 - 4:2000 - 1500 - 4 + len(inner)] = inner
        try:
            with harness.connect() as local:
                local.sendall(hdlc_encode(ip + b"hello"))
                hello, harness_end = gateway.recvfrom(65536)
                self.assertEqual(trelk(ip + b"hello"), hello)
                for datagram in (over_long, trelk(first) + trelk(bytes(second)), b""):
                    gateway.sendto(datagram, harness_end)
                got = bytearray()
                self.assertEqual("fin", read_to_the_end(local, got))
            self.assertEqual(0, harness.finish(), harness.lines)
            self.assertEqual([first, bytes(second)], hdlc_frames(bytes(got)))
            self.assertIn("dropped oversize datagrams 1", harness.lines)
        finally:
            harness.stop()
            gateway.close()

    def test_a_stack_that_cannot_be_built_fails_the_run(self):
        folder = private_folder()
        harness = Harness("seqpacket:%s/socket" % folder, [("ChannelConnectionFlags", SOCKET | CONVERTER | PPP)])
        try:
            harness.connect().close()
            self.assertEqual(1, harness.finish())
            self.assertTrue(any("not compatible" in l for l in harness.lines if l.startswith("notice ")),
                            harness.lines)
            (result, _), stats = harness.result()
            self.assertEqual("-1", result)
        finally:
            harness.stop()
            shutil.rmtree(folder)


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
            self.assertIn("addresses ppp 10.0.0.2 10.0.0.1", harness.lines)
        finally:
            harness.stop()
            peer.stop()

    def setUp(self):
        self.folder = private_folder()

    def tearDown(self):
        shutil.rmtree(self.folder)

    def test_icmp_echo_in_hdlc_framing(self):
        self.ping_through(fast=False, packet_info=False)

    def test_icmp_echo_in_trelk_frames_with_packet_information(self):
        self.ping_through(fast=True, packet_info=True)

    def test_a_stop_signal_ends_the_run_with_its_lines_and_removes_the_socket(self):
        # Whenever SIGTERM or SIGINT comes (no peer yet, a tunnel that opens and never
        # answers, a pumping run), the harness closes the tie, prints the run's "closed" line,
        # removes its packet socket's file and ends with status 1.
        silent = socket.socket()  # takes the connection and says nothing: PPP never comes up
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        try:
            for stop in (signal.SIGTERM, signal.SIGINT):
                for moment in ("waiting for a peer", "opening", "pumping"):
                    with self.subTest(signal=stop.name, moment=moment):
                        port = silent.getsockname()[1]
                        if moment == "pumping":
                            peer = PPPPeer("--framing", "trelk")
                            self.addCleanup(peer.stop)
                            port = peer.port
                        path = "%s/%s-%s/socket" % (self.folder, stop.name, moment.replace(" ", "-"))
                        harness = Harness("seqpacket:" + path, [
                            ("ChannelConnectionFlags", SOCKET | PPP), ("FastPPPMode", 1), ("UseTUNPacketInfo", 0),
                            ("TunnelHost", "127.0.0.1"), ("TunnelPort", port)], once=False)
                        try:
                            local = None
                            if moment != "waiting for a peer":
                                local = harness.connect()
                            if moment == "opening":
                                self.assertTrue(select.select([silent], [], [], TIMEOUT)[0], "no tunnel connection")
                                held = silent.accept()[0]
                                self.addCleanup(held.close)
                            elif moment == "pumping":
                                local.send(icmp_echo_request("10.0.0.2", "10.0.0.1", 7, 1))
                                self.assertTrue(is_echo_reply(local.recv(65536), "10.0.0.1", 7, 1))
                            harness.proc.send_signal(stop)
                            self.assertEqual(1, harness.finish(), harness.lines + [harness.stderr])
                            closed = [line for line in harness.lines if line.startswith("closed ")]
                            if local is None:
                                self.assertEqual([], closed)
                            else:
                                self.assertEqual(1, len(closed), harness.lines)
                                self.assertEqual(["-1", "4"], closed[0].split()[1:])  # EINTR: stopped
                                local.close()
                            self.assertFalse(os.path.exists(path))
                        finally:
                            harness.stop()
        finally:
            silent.close()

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


class GatewayTest(unittest.TestCase):
    def setUp(self):
        self.folder = private_folder()
        self.closers = []

    def tearDown(self):
        for close in reversed(self.closers):
            close()
        shutil.rmtree(self.folder)

    def simulator(self, pages, leaf="valid", extra=()):
        simulator = Simulator(self.folder, dict(PROFILE, **pages), leaf, extra)
        self.closers.append(simulator.stop)
        return simulator

    def harness(self, listen, settings):
        harness = Harness(listen, settings, session=SESSION, env=self.simulator_env)
        self.closers.append(harness.stop)
        return harness

    def dropping_link(self, name, how, fast_framing, **env):
        """A simulator (in the folder `name`) whose first PPP tunnel drops its link once an echo
        reply went through it, as `how` says, and whose second carries on; and a harness on a
        packet socket that reconnects to it, with `env` beside the simulator's."""
        gateway = Simulator(os.path.join(self.folder, name), dict(PROFILE, **{
            "/myvpn": [{"tunnel": "ppp", "drop_after_echo": 1, "drop": how}, {"tunnel": "ppp"}]}))
        self.closers.append(gateway.stop)
        self.simulator_env = dict(gateway.env, **env)
        harness = self.harness("seqpacket:%s/%s-link/socket" % (self.folder, name), gateway_settings(
            gateway, SOCKET | TLS | HTTP | PPP, ("TunnelTypeInt", 2), ("FastPPPMode", 1 if fast_framing else 0),
            ("UseTUNPacketInfo", 0), ("EnableReconnect", 1), ("ReconnectDelay", 500), ("ReconnectTimeout", 30000)))
        return gateway, harness

    def flood_across_the_drop(self, harness, local, packet):
        """Floods `packet` (see PacketFlood) on `local` from before the link drops until an echo
        comes back through the new link: the flood, stopped, and its counts when the echo that
        dropped the link and the one through the new link came back."""
        flood = PacketFlood(local, packet)
        try:
            self.assertTrue(flood.sent_soon(100), "the flood never went")
            first = flood.echo_until_replied("10.0.0.2", "10.0.0.1", 42, 1, 1, TIMEOUT)
            self.assertIsNotNone(first, harness.lines)
            again = flood.echo_until_replied("10.0.0.2", "10.0.0.1", 42, 2, 1000, TIMEOUT)
            self.assertIsNotNone(again, harness.lines)
        finally:
            flood.stop()
        return flood, first, again


def end_in_order(local):
    """The packet peer's orderly end: its end goes to the gateway, which ends the link in turn,
    and every packet still on its way is read before the close (a packet peer that closes with
    packets unread lost them)."""
    local.settimeout(TIMEOUT)
    local.shutdown(socket.SHUT_WR)
    while local.recv(65536):
        pass


def echo_both_ways(test, local, payload):
    local.sendall(payload)
    got = b""
    while len(got) < len(payload):
        chunk = local.recv(65536)
        test.assertTrue(chunk, "the tunnel ended early")
        got += chunk
    test.assertEqual(payload, got)


def keep_sending(local, message, done, seconds=20):
    """Sends message(n) for n = 1, 2, ... once a second, as a local peer whose traffic does not
    stop, until done(what came back) is true: its last answer, or None when `seconds` pass."""
    local.settimeout(0.1)
    received = b""
    deadline = time.monotonic() + seconds
    next_send, count = 0.0, 0
    while time.monotonic() < deadline:
        if time.monotonic() >= next_send:
            count += 1
            local.send(message(count))
            next_send = time.monotonic() + 1
        try:
            chunk = local.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            return None
        received = chunk if local.type == socket.SOCK_SEQPACKET else received + chunk
        found = done(received)
        if found:
            return found
    return None


class PacketFlood(threading.Thread):
    """Sends `packet` (bytes, or a function of the count sent before it that gives the packet)
    on the packet socket `local` as fast as it takes it, on a thread of its own, until stop();
    echo requests go between its packets."""

    def __init__(self, local, packet):
        super().__init__(daemon=True)
        # A copy of the socket of its own, whose sends give up in a moment when the socket is
        # full, so that stop() is seen.
        self.socket = socket.socket(fileno=os.dup(local.fileno()))
        self.socket.settimeout(0.1)
        self.packet = packet if callable(packet) else lambda n: packet
        self.sent = 0
        self.last_sent = time.monotonic()
        self.stopping = threading.Event()
        self.start()

    def run(self):
        while not self.stopping.is_set():
            try:
                self.socket.send(self.packet(self.sent))
                self.sent += 1
                self.last_sent = time.monotonic()
            except socket.timeout:
                pass
            except OSError:
                return  # the harness has gone

    def waited_in_vain(self, seconds):
        """Whether its sends have taken nothing for `seconds` now: the socket is full."""
        return time.monotonic() - self.last_sent >= seconds

    def sent_soon(self, count):
        deadline = time.monotonic() + TIMEOUT
        while self.sent < count and time.monotonic() < deadline:
            time.sleep(0.01)
        return self.sent >= count

    def echo_until_replied(self, source, destination, ident, first, last, seconds):
        """Sends echo requests `first`, `first` + 1, ... (at most `last`) every 0.2 s until a
        reply to one of them comes: the flood's count of packets then, or None after
        `seconds`."""
        deadline = time.monotonic() + seconds
        sequence, next_send = first, 0.0
        while time.monotonic() < deadline:
            if time.monotonic() >= next_send and sequence <= last:
                try:
                    self.socket.send(icmp_echo_request(source, destination, ident, sequence))
                    sequence += 1
                except socket.timeout:
                    pass
                next_send = time.monotonic() + 0.2
            try:
                reply = self.socket.recv(65536)
            except socket.timeout:
                continue
            if any(is_echo_reply(reply, destination, ident, s) for s in range(first, sequence)):
                return self.sent
        return None

    def stop(self):
        self.stopping.set()
        self.join()
        self.socket.close()


class Gateway(GatewayTest):
    def test_a_forward_through_the_gateway_carries_bytes_both_ways(self):
        echo = EchoServer()
        gateway = self.simulator({"/tunnel": [{"tunnel": "forward"}]})
        self.simulator_env = gateway.env
        harness = self.harness("tcp:127.0.0.1:0", gateway_settings(
            gateway, SOCKET | TLS | HTTP, ("TunnelTypeInt", 0), ("RemoteHost", "127.0.0.1"), ("RemotePort", echo.port)))
        with harness.connect() as local:
            echo_both_ways(self, local, os.urandom(50000))
        self.assertEqual(0, harness.finish(), harness.lines)
        (result, _), stats = harness.result()
        self.assertEqual("0", result)
        self.assertEqual([50000, 50000], stats[:2])
        self.assertGreater(stats[2], 50000)  # the TLS records and the tunnel request below
        tunnel = [r for r in gateway.requests() if r.startswith(b"GET /tunnel?")]
        self.assertEqual(1, len(tunnel), gateway.requests())
        self.assertIn(b"sess=" + SESSION.encode(), tunnel[0])  # query mode carries the session
        self.assertNotIn(SESSION, " ".join(harness.lines) + harness.stderr)
        self.assertNotIn("proxy", harness.stderr)

    def test_an_orderly_end_behind_the_proxy_setting_says_it_rests_on_the_proxys_word(self):
        # The tunnel side's TCP peer is then the proxy, whose acknowledgements and reset speak
        # for itself: what it took may never have reached the gateway.
        echo = EchoServer()
        gateway = self.simulator({"/tunnel": [{"tunnel": "forward"}]})
        relay = TcpRelay(gateway.port)
        self.simulator_env = gateway.env
        harness = self.harness("tcp:127.0.0.1:0", gateway_settings(
            gateway, SOCKET | PROXY | TLS | HTTP, ("TunnelTypeInt", 0), ("RemoteHost", "127.0.0.1"),
            ("RemotePort", echo.port), ("ProxyHost", "127.0.0.1"), ("ProxyPort", relay.port)))
        with harness.connect() as local:
            echo_both_ways(self, local, os.urandom(50000))
        self.assertEqual(0, harness.finish(), harness.lines)
        self.assertEqual(["0", "108"], harness.result()[0], harness.lines)
        self.assertGreater(relay.carried, 50000)
        self.assertIn("trelkTunnelHarness: the run ended in order on the word of the proxy 127.0.0.1:%d, the "
                      "tunnel's TCP peer" % relay.port, harness.stderr)

    def ppp_ping(self, fast):
        gateway = self.simulator({"/myvpn": [{"tunnel": "ppp", "headers": [["X-VPN-client-IP", "10.0.0.2"],
                                                                         ["X-VPN-server-IP", "10.0.0.1"]]}]})
        self.simulator_env = gateway.env
        harness = self.harness("seqpacket:%s/link/socket" % self.folder, gateway_settings(
            gateway, SOCKET | TLS | HTTP | PPP, ("TunnelTypeInt", 2), ("FastPPPMode", 1 if fast else 0),
            ("UseTUNPacketInfo", 0)))
        with harness.connect() as local:
            for sequence in (1, 2):
                local.send(icmp_echo_request("10.0.0.2", "10.0.0.1", 99, sequence))
                self.assertTrue(is_echo_reply(local.recv(65536), "10.0.0.1", 99, sequence))
                # Over the MRU, and over what a read of the packet socket takes whole: dropped
                # and counted, the link carries on.
                for size in (1501, 9000):
                    local.send(icmp_echo_request("10.0.0.2", "10.0.0.1", 99, sequence, b"x" * (size - 28)))
        self.assertEqual(0, harness.finish(), harness.lines)
        self.assertIn("dropped oversize 4", harness.lines)
        self.assertIn("addresses ppp 10.0.0.2 10.0.0.1", harness.lines)
        tunnel = [r for r in gateway.requests() if r.startswith(b"GET /myvpn?")]
        self.assertIn(b"hdlc_framing=" + (b"no" if fast else b"yes"), tunnel[0])

    def test_icmp_echo_through_the_ppp_link_in_hdlc_framing(self):
        self.ppp_ping(fast=False)

    def test_icmp_echo_through_the_ppp_link_in_fast_framing(self):
        self.ppp_ping(fast=True)

    def test_gateway_packets_over_what_the_frame_reader_takes_are_skipped_whole_and_counted(self):
        # The gateway's PPP end sends, before its echo reply, packets of any size whatever the
        # MRU. A frame over what the frame reader takes (a payload of 5000 bytes: the PPP
        # header and 4996 bytes of packet) is skipped whole and counted; a tunnel frame inside
        # its packet, there for anyone who can send the user such a packet, never comes out.
        inner = icmp_echo_request("10.0.0.1", "10.0.0.2", 66, 6, payload=b"i" * 32)
        framed = b"\xa7\x00" + struct.pack("!H", 4 + len(inner)) + b"\xff\x03\x00\x21" + inner
        holding = icmp_echo_request("10.0.0.1", "10.0.0.2", 66, 5,
                                    payload=b"o" * 100 + framed + b"o" * (6000 - 28 - 100 - len(framed)))

        def udp(size, source="10.0.0.1", destination="10.0.0.2"):
            return udp_packet(source, destination, 4000, bytes([size % 251]) * (size - 28))

        # (name, harness settings, PPP end's arguments, the local peer's packet sizes up, the
        # gateway's packets down, those of them that arrive)
        rows = [
            # Both ends asking jumbo packets: the link settles at 4996 both ways, and the
            # gateway sends over it.
            ("jumbo", [("LCP_LOCAL_MRU", 9000)], ["--mru", "9000"], [4996, 4997],
             [udp(4996), udp(7000), holding], [udp(4996)]),
            ("default", [], [], [1500, 1501], [udp(1500), holding], [udp(1500)]),
        ]
        for name, settings, mru, up, sent, arrived in rows:
            with self.subTest(name):
                folder = os.path.join(self.folder, name)
                os.mkdir(folder)
                with open(os.path.join(folder, "first"), "w") as first:
                    first.write("".join(packet.hex() + "\n" for packet in sent))
                gateway = Simulator(folder, dict(PROFILE, **{"/myvpn": [{"tunnel": "ppp", "ppp_args": mru + [
                    "--send-first", os.path.join(folder, "first")]}]}))
                self.closers.append(gateway.stop)
                self.simulator_env = gateway.env
                harness = self.harness("seqpacket:%s/link/socket" % folder, gateway_settings(
                    gateway, SOCKET | TLS | HTTP | PPP, ("TunnelTypeInt", 2), ("FastPPPMode", 1),
                    ("UseTUNPacketInfo", 0), *settings))
                came = []
                with harness.connect() as local:
                    for size in up:
                        local.send(udp(size, "10.0.0.2", "10.0.0.1"))
                    local.send(icmp_echo_request("10.0.0.2", "10.0.0.1", 66, 1))
                    while True:
                        packet = local.recv(65536)
                        self.assertTrue(packet, "the link ended before the echo reply")
                        if is_echo_reply(packet, "10.0.0.1", 66, 1):
                            break
                        came.append(packet)
                self.assertEqual(0, harness.finish(), harness.lines)
                self.assertEqual([len(p) for p in arrived], [len(p) for p in came])
                self.assertEqual(arrived, came)
                self.assertIn("skipped oversize frames %d" % (len(sent) - len(arrived)), harness.lines)
                self.assertIn("dropped oversize 1", harness.lines)  # the last packet up: over the MRU

    def test_a_local_hdlc_speaker_reaches_the_gateway_as_trelk_frames(self):
        gateway = self.simulator({"/myvpn": [{"tunnel": "ppp"}]})
        self.simulator_env = gateway.env
        harness = self.harness("tcp:127.0.0.1:0", gateway_settings(
            gateway, SOCKET | TLS | HTTP | CONVERTER, ("TunnelTypeInt", 2), ("FastPPPMode", 1)))
        port = harness.address.rsplit(":", 1)[1]
        client = subprocess.Popen([sys.executable, PPP_PEER, "--connect", "127.0.0.1:" + port, "--framing", "hdlc",
                                   "--role", "client", "--ifid", "0200005efffe0002", "--duration", "15"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertEqual("UP", client.stdout.readline().strip())
        client.terminate()
        client.communicate(timeout=TIMEOUT)
        self.assertEqual(0, harness.finish(), harness.lines)
        tunnel = [r for r in gateway.requests() if r.startswith(b"GET /myvpn?")]
        self.assertIn(b"hdlc_framing=no", tunnel[0])

    def test_a_gateway_frame_over_what_the_converter_takes_never_reaches_a_local_hdlc_speaker(self):
        # The local PPP speaker's MRU is agreed end to end (4000 here) and nothing on this path
        # caps it, while the converter takes frames of at most 2000 bytes. A larger one from
        # the gateway is skipped whole and counted: the frame inside its packet, which anyone
        # who can send the user a packet chooses, never reaches the speaker; the frame after
        # it (the echo reply) does.
        inner = b"\xff\x03\x00\x21" + icmp_echo_request("10.0.0.1", "10.0.0.2", 66, 6, payload=b"i" * 32)
        framed = b"\xa7\x00" + struct.pack("!H", len(inner)) + inner
        # A frame of 4000 bytes, the inner frame at its byte 1500: behind the frame's header,
        # the PPP header, the packet's IP and ICMP headers and `before` bytes of its data.
        frame_size, at = 4000, 1500
        before = at - 4 - 4 - 28
        holding = icmp_echo_request("10.0.0.1", "10.0.0.2", 66, 5, payload=b"o" * before + framed +
                                    b"o" * (frame_size - at - len(framed)))
        self.assertEqual(frame_size, 4 + 4 + len(holding))
        with open(os.path.join(self.folder, "first"), "w") as first:
            first.write(holding.hex() + "\n")
        gateway = self.simulator({"/myvpn": [{"tunnel": "ppp", "ppp_args": [
            "--mru", "4000", "--send-first", os.path.join(self.folder, "first")]}]})
        self.simulator_env = gateway.env
        harness = self.harness("tcp:127.0.0.1:0", gateway_settings(
            gateway, SOCKET | TLS | HTTP | CONVERTER, ("TunnelTypeInt", 2), ("FastPPPMode", 1)))
        record = os.path.join(self.folder, "speaker.record")
        client = subprocess.Popen([sys.executable, PPP_PEER, "--connect", harness.address.split(":", 1)[1],
                                   "--framing", "hdlc", "--role", "client", "--ifid", "0200005efffe0002",
                                   "--mru", "4000", "--behave", "ping", "--record", record, "--duration", "30"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.closers.append(lambda: client.poll() is None and client.kill())
        self.assertEqual("UP", client.stdout.readline().strip())
        self.assertEqual("REPLY", client.stdout.readline().strip())
        client.terminate()
        _, speaker_said = client.communicate(timeout=TIMEOUT)
        self.assertEqual(0, harness.finish(), harness.lines)
        with open(record) as frames:
            lines = frames.read().splitlines()
        came = [bytes.fromhex(wire.split(" ", 1)[1]) for kind, wire in zip(lines[::2], lines[1::2]) if kind == "# in"]
        self.assertNotIn(hdlc_encode(inner), came, speaker_said)
        self.assertEqual([], [len(frame) for frame in came if len(frame) > 2000])
        self.assertIn("skipped oversize frames 1", harness.lines)

    def test_a_byte_stack_never_reconnects_under_its_local_connection(self):
        # A byte stream cannot be resumed: a later tunnel's bytes would follow the first
        # tunnel's under the same local connection as if none had been lost in between. A
        # byte stack with reconnection on is refused before anything listens, so no local
        # connection is there for a later tunnel to reach; PPP stacks reconnect (the
        # converter's too, which carries a local PPP speaker's frames).
        gateway = self.simulator({"/tunnel": [{"tunnel": "echo", "drop_after": 100000}, {"tunnel": "echo"}]})
        # (ChannelConnectionFlags, or None for the default 15; refused)
        for flags, refused in ((SOCKET | TLS | HTTP, True), (None, True), (SOCKET | TLS | HTTP | COMPRESSION, True),
                               (SOCKET | TLS | HTTP | CONVERTER, False), (SOCKET | TLS | HTTP | PPP, False)):
            with self.subTest(flags=flags):
                settings = gateway_settings(gateway, flags, ("TunnelTypeInt", 0), ("RemoteHost", "127.0.0.1"),
                                            ("RemotePort", 7), ("EnableReconnect", 1))
                if flags is None:
                    settings = settings[1:]
                listen = "tcp:127.0.0.1:0" if flags is None or not flags & PPP else "seqpacket:%s/ppp/socket" % self.folder
                proc = subprocess.Popen([HARNESS, "--once", listen] + ["%s=%s" % kv for kv in settings],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, env=gateway.env)
                try:
                    try:
                        proc.stdin.write(SESSION + "\n")
                        proc.stdin.close()
                    except BrokenPipeError:
                        pass  # refused before it read the session identifier
                    proc.stdin = None
                    first = proc.stdout.readline()
                    if refused:
                        self.assertEqual("", first, "a byte stack with reconnection on was served")
                        self.assertEqual(1, proc.wait(TIMEOUT))
                        why = proc.stderr.read().splitlines()
                        self.assertEqual(1, len(why), why)
                        self.assertIn("EnableReconnect", why[0])
                    else:
                        self.assertTrue(first.startswith("listening "), first)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                    proc.communicate()
        self.assertEqual([], gateway.requests())

    def test_a_client_that_half_closes_while_the_tunnel_opens_gets_its_answer(self):
        # What the client sent before its half-close waits for the slow tunnel opening, goes
        # through, and the half-close follows it: the echo comes back, then the end.
        gateway = self.simulator({"/tunnel": [{"tunnel": "echo", "delay": 1}]})
        self.simulator_env = gateway.env
        harness = self.harness("tcp:127.0.0.1:0", gateway_settings(
            gateway, SOCKET | TLS | HTTP, ("TunnelTypeInt", 0), ("RemoteHost", "127.0.0.1"), ("RemotePort", 7)))
        with harness.connect() as local:
            local.sendall(b"question")
            local.shutdown(socket.SHUT_WR)
            got = b""
            while True:
                chunk = local.recv(65536)
                if not chunk:
                    break
                got += chunk
        self.assertEqual(b"question", got)
        self.assertEqual(0, harness.finish(), harness.lines)
        self.assertNotIn("notice local peer left", harness.lines)
        (result, _), stats = harness.result()
        self.assertEqual("0", result)
        self.assertEqual([8, 8], stats[:2])

    def test_a_large_transfer_half_closed_while_the_tunnel_opens_comes_back_whole(self):
        # The client writes all at once and shuts its sending side while the gateway holds
        # the opening; the tunnel opens while the local socket still fills, and the pump
        # drains it. Only the pump ends such a run: every byte comes back, then the end.
        runs, size = 10, 300 * 1024
        echo = EchoServer(connections=runs)
        gateway = self.simulator({"/tunnel": [{"tunnel": "forward", "delay": 0.1}]})
        self.simulator_env = gateway.env
        for run in range(runs):
            with self.subTest(run=run):
                harness = self.harness("tcp:127.0.0.1:0", gateway_settings(
                    gateway, SOCKET | TLS | HTTP, ("TunnelTypeInt", 0), ("RemoteHost", "127.0.0.1"),
                    ("RemotePort", echo.port)))
                payload = os.urandom(size)
                with harness.connect() as local:
                    def write_and_shut():
                        local.sendall(payload)
                        local.shutdown(socket.SHUT_WR)
                    writer = threading.Thread(target=write_and_shut, daemon=True)
                    writer.start()
                    got = bytearray()
                    while True:
                        chunk = local.recv(65536)
                        if not chunk:
                            break
                        got += chunk
                    writer.join(TIMEOUT)
                self.assertEqual(0, harness.finish(), harness.lines)
                self.assertEqual(len(payload), len(got), harness.lines)
                self.assertEqual(payload, bytes(got))
                self.assertNotIn("notice local peer left", harness.lines)
                (result, _), stats = harness.result()
                self.assertEqual("0", result)
                self.assertEqual([size, size], stats[:2])

    def test_504_on_reconnection_is_final_and_the_tie_is_told(self):
        gateway = self.simulator({"/myvpn": [{"tunnel": "ppp", "drop_after_echo": 1},
                                             {"tunnel": "ppp", "status": 504, "body": "session gone"}]})
        self.simulator_env = gateway.env
        harness = self.harness("seqpacket:%s/link/socket" % self.folder, gateway_settings(
            gateway, SOCKET | TLS | HTTP | PPP, ("TunnelTypeInt", 2), ("FastPPPMode", 0), ("UseTUNPacketInfo", 0),
            ("EnableReconnect", 1), ("ReconnectDelay", 50), ("ReconnectTimeout", 10000)))
        with harness.connect() as local:
            local.send(icmp_echo_request("10.0.0.2", "10.0.0.1", 43, 1))
            self.assertTrue(is_echo_reply(local.recv(65536), "10.0.0.1", 43, 1))  # then the link drops
            self.assertEqual(1, harness.finish(), harness.lines)
        self.assertIn("notice tunnel closed", harness.lines)
        (result, error), _ = harness.result()
        self.assertNotEqual("0", result)
        self.assertEqual(str(0xC0000520 - (1 << 32)), error)


# Through the gateway simulator too, in groups of their own: each group runs as one test, and
# Gateway's rows together took a long test's limit on a busy machine.
class LinkDrops(GatewayTest):
    def test_a_dropped_ppp_link_starts_afresh_while_local_traffic_flows(self):
        # The gateway drops the link after the first echo reply, however a gateway may drop
        # it (IP survives a new link, so an end without the close notification reconnects
        # too); the local side goes on sending every second all the while.
        for how in ("fin", "close_notify", "reset", "bad_mac"):
            with self.subTest(drop=how):
                gateway, harness = self.dropping_link(how, how, fast_framing=False)
                with harness.connect() as local:
                    local.send(icmp_echo_request("10.0.0.2", "10.0.0.1", 42, 1))
                    self.assertTrue(is_echo_reply(local.recv(65536), "10.0.0.1", 42, 1))  # then the link drops
                    replies = []

                    def replied(packet):
                        replies.extend(s for s in range(2, 100) if is_echo_reply(packet, "10.0.0.1", 42, s))
                        return replies

                    self.assertTrue(keep_sending(local, lambda n: icmp_echo_request("10.0.0.2", "10.0.0.1", 42, n + 1),
                                                 replied), harness.lines)
                    end_in_order(local)
                self.assertEqual(0, harness.finish(), harness.lines)
                self.assertIn("notice event 3", harness.lines)
                self.assertIn("notice reconnection ends", harness.lines)
                self.assertIn("[Tunnel RECONNECT", harness.stderr)
                # A second tunnel request, and LCP negotiated afresh on it.
                self.assertEqual(2, len([r for r in gateway.requests() if r.startswith(b"GET /myvpn?")]))
                self.assertEqual(2, harness.stderr.count("] - ENDS (SUCCESS)"), harness.stderr)


class FloodedLinkDrops(GatewayTest):
    def test_a_dropped_ppp_link_starts_afresh_under_a_packet_flood(self):
        # The local peer sends 1400-byte packets as fast as the harness takes them, from before
        # the gateway drops the link until after the new link carries an echo back: however
        # the link drops (a silent gateway is found by the stall limit, shortened here), the
        # harness starts afresh while the flood goes on, and the run then ends in order.
        flood_packet = udp_packet("10.0.0.2", "10.0.0.1", 9, b"f" * 1372)
        for how in ("fin", "close_notify", "reset", "bad_mac", "truncated", "silent"):
            with self.subTest(drop=how):
                gateway, harness = self.dropping_link("flood-" + how, how, fast_framing=True,
                                                      TRELK_TEST_STALL_LIMIT_MS="2000")
                with harness.connect() as local:
                    _, first, again = self.flood_across_the_drop(harness, local, flood_packet)
                    self.assertGreater(again, first, "the flood stopped while the link dropped")
                    end_in_order(local)
                self.assertEqual(0, harness.finish(), harness.lines)
                self.assertIn("notice reconnection ends", harness.lines)
                self.assertEqual(2, len([r for r in gateway.requests() if r.startswith(b"GET /myvpn?")]))


class FloodedLinkLosses(GatewayTest):
    # The flood's first echo identifier; the probes that drop the link and find the new one use
    # another.
    FLOOD_IDENT = 1000

    def test_a_reconnection_counts_what_the_dropped_link_lost(self):
        # The local peer floods numbered 1400-byte echo requests to an address that the PPP end
        # does not answer for, from before the gateway drops the link until the new link carries
        # a probe's echo back; the simulator notes each request it carries to its PPP end. Of
        # the flood, what never reached that end is judged by the reconnection's line: the
        # packets it counts lost are among them, and the rest went whole into the first link's
        # connection and lie in what the harness found unacknowledged there, or in what the
        # simulator took and left unread (or read and dropped): the flood's frames fill those
        # bytes at the most, less what each TLS record begun among the simulator's spends beside
        # its text. Only drops whose record of what the simulator took is whole: those that shut
        # its connection down before it looks (a reset's kernel may take more after its look,
        # and a silent gateway records only at the end of its wait for the client's end).
        frame = 4 + 1 + 1400  # a Trelk frame's header and at least one byte of the PPP header
        for how in ("fin", "close_notify"):
            with self.subTest(drop=how):
                gateway, harness = self.dropping_link("lost-" + how, how, fast_framing=True)
                with harness.connect() as local:
                    flood, _, _ = self.flood_across_the_drop(
                        harness, local, numbered_echo_requests("10.0.0.2", "10.0.0.9", self.FLOOD_IDENT, 1400))
                    # The first tunnel's record, written as it closed; the second's comes only
                    # at its end, after the local peer's.
                    wait_for(lambda: gateway.client_bytes() is not None, "the dropped tunnel's record")
                    told = gateway.client_bytes()
                    end_in_order(local)
                # Ended in order: the simulator carried all the second link got before its end.
                self.assertEqual(0, harness.finish(), harness.lines)
                starts = [line.split() for line in harness.lines if line.startswith("notice reconnection starts")]
                self.assertEqual(1, len(starts), harness.lines)
                # Both counts are floors, and the line says so.
                self.assertEqual(["lost", "at", "least", "unacknowledged", "at", "least"],
                                 starts[0][3:6] + starts[0][7:10], starts[0])
                lost, unacknowledged = int(starts[0][6]), int(starts[0][10])
                with open(gateway.record_file("echoes")) as notes:
                    carried = [tuple(int(n) for n in line.split()[1:]) for line in notes
                               if line.startswith("request ") and int(line.split()[1]) >= self.FLOOD_IDENT]
                self.assertEqual(len(carried), len(set(carried)), "a request carried twice")
                sent = {(self.FLOOD_IDENT + n // 65536, n % 65536) for n in range(flood.sent)}
                self.assertEqual(set(), set(carried) - sent)
                missing = len(sent) - len(carried)
                left = (told["read"] - told["forwarded"] + told["raw-left"] - RECORD_OVERHEAD * told["records-left"]
                        + unacknowledged)
                summary = "%d sent, %d missing; %s; the simulator: %s" % (len(sent), missing, " ".join(starts[0]), told)
                self.assertLessEqual(lost, missing, summary)
                self.assertLessEqual(missing, lost + left // frame, summary)


class GatewayEnds(GatewayTest):
    def test_only_the_gateways_close_notification_ends_a_byte_stream_in_order(self):
        # The gateway forwards the client's bytes to an echo target, carries its whole answer
        # back, then ends the tunnel as the row says; the client keeps its side open. Only the
        # close notification ends a complete stream: the client gets a FIN and the run ends
        # normally. Any other end may be anyone's on the path (a reset, a FIN) or is tampering
        # (a record that fails its check, one cut short): the client must see a reset and the
        # run fail. Where the client sends more than the gateway reads, the pump may meet the
        # end in a write into the tunnel as well as in a read.
        size = 100000
        echo = EchoServer(connections=7)
        # (how the gateway ends, bytes the client sends beyond `size`, whether the end is
        # orderly, the tunnel side's error in "closed": what tells a reset from the rest)
        rows = [("close_notify", 0, True, "108"), ("fin", 0, False, "108"), ("reset", 0, False, "104"),
                ("bad_mac", 0, False, "1"), ("truncated", 0, False, "108"),
                ("fin", size, False, None), ("reset", size, False, None)]
        for how, extra, orderly, error in rows:
            with self.subTest(drop=how, extra=extra):
                gateway = Simulator(os.path.join(self.folder, "%s-%d" % (how, extra)), dict(PROFILE, **{
                    "/tunnel": [{"tunnel": "forward", "drop_after": size, "drop": how}]}))
                self.closers.append(gateway.stop)
                self.simulator_env = gateway.env
                harness = self.harness("tcp:127.0.0.1:0", gateway_settings(
                    gateway, SOCKET | TLS | HTTP, ("TunnelTypeInt", 0), ("RemoteHost", "127.0.0.1"),
                    ("RemotePort", echo.port)))
                payload = os.urandom(size + extra)
                with harness.connect() as local:
                    def send():
                        try:
                            local.sendall(payload)
                        except OSError:
                            pass  # the reset
                    threading.Thread(target=send, daemon=True).start()
                    got, end = bytearray(), None
                    while end is None:
                        try:
                            chunk = local.recv(65536)
                            got += chunk
                            end = None if chunk else "fin"
                        except ConnectionResetError:
                            end = "reset"
                code = harness.finish()
                (result, last_error), _ = harness.result()
                if orderly:
                    self.assertEqual(("fin", 0, "0"), (end, code, result), harness.lines)
                    self.assertEqual(payload[:size], bytes(got))
                else:
                    self.assertEqual(("reset", 1), (end, code), harness.lines)
                    self.assertNotEqual("0", result)
                    self.assertEqual(payload[:len(got)], bytes(got))
                if error is not None:
                    self.assertEqual(error, last_error, harness.lines)

    def test_a_ppp_link_ended_without_the_close_notification_fails_the_run(self):
        # Without reconnection a PPP stack's run too ends normally only on the close
        # notification; any other end of the link's TLS side fails it.
        for how, code in (("close_notify", 0), ("fin", 1), ("reset", 1), ("bad_mac", 1)):
            with self.subTest(drop=how):
                gateway = Simulator(os.path.join(self.folder, "ppp-" + how), dict(PROFILE, **{
                    "/myvpn": [{"tunnel": "ppp", "drop_after_echo": 1, "drop": how}]}))
                self.closers.append(gateway.stop)
                self.simulator_env = gateway.env
                harness = self.harness("seqpacket:%s/cut-%s/socket" % (self.folder, how), gateway_settings(
                    gateway, SOCKET | TLS | HTTP | PPP, ("TunnelTypeInt", 2), ("FastPPPMode", 0),
                    ("UseTUNPacketInfo", 0)))
                with harness.connect() as local:
                    local.send(icmp_echo_request("10.0.0.2", "10.0.0.1", 44, 1))
                    self.assertTrue(is_echo_reply(local.recv(65536), "10.0.0.1", 44, 1))  # then the link ends
                    self.assertEqual(code, harness.finish(), harness.lines)
                (result, _), _ = harness.result()
                self.assertEqual(code == 0, result == "0", harness.lines)

    def test_an_orderly_end_inside_a_frame_fails_the_run(self):
        # The gateway's PPP end answers an echo; the gateway then sends the first bytes of a
        # frame (a header that announces 100 bytes, and 10 of them; in HDLC framing a frame
        # without its closing flag) and ends in order, with its close notification. The local
        # side never gets that frame: the run fails with EPROTO, for a packet peer and for a
        # local HDLC speaker alike. The same end after whole frames ends the run normally.
        cut_frame = {True: "a7000064" + "45" * 10, False: "7eff030021450000"}
        # (the local side, Trelk frames, the bytes before the end, exit code, closed line)
        rows = [("packet peer", True, cut_frame[True], 1, ["-1", "71"]),
                ("packet peer", False, cut_frame[False], 1, ["-1", "71"]),
                ("HDLC speaker", True, cut_frame[True], 1, ["-1", "71"]),
                ("packet peer", True, "", 0, ["0", "108"])]
        for local_side, fast, last_bytes, code, closed in rows:
            name = "%s-%s-%s" % (local_side.split()[0], "trelk" if fast else "hdlc", "cut" if last_bytes else "whole")
            with self.subTest(name):
                gateway = Simulator(os.path.join(self.folder, name), dict(PROFILE, **{
                    "/myvpn": [{"tunnel": "ppp", "drop_after_echo": 1, "drop": "close_notify",
                                "last_bytes": last_bytes}]}))
                self.closers.append(gateway.stop)
                self.simulator_env = gateway.env
                if local_side == "packet peer":
                    harness = self.harness("seqpacket:%s/%s/socket" % (self.folder, name), gateway_settings(
                        gateway, SOCKET | TLS | HTTP | PPP, ("TunnelTypeInt", 2), ("FastPPPMode", 1 if fast else 0),
                        ("UseTUNPacketInfo", 0)))
                    with harness.connect() as local:
                        local.send(icmp_echo_request("10.0.0.2", "10.0.0.1", 45, 1))
                        self.assertTrue(is_echo_reply(local.recv(65536), "10.0.0.1", 45, 1))  # then the end
                        self.assertEqual(code, harness.finish(), harness.lines)
                else:
                    harness = self.harness("tcp:127.0.0.1:0", gateway_settings(
                        gateway, SOCKET | TLS | HTTP | CONVERTER, ("TunnelTypeInt", 2), ("FastPPPMode", 1)))
                    client = subprocess.Popen([sys.executable, PPP_PEER, "--connect", harness.address.split(":", 1)[1],
                                               "--framing", "hdlc", "--role", "client", "--ifid", "0200005efffe0002",
                                               "--behave", "ping", "--duration", "30"],
                                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                    self.closers.append(lambda client=client: client.poll() is None and client.kill())
                    self.assertEqual(["UP", "REPLY"], [client.stdout.readline().strip() for _ in range(2)])
                    self.assertEqual(code, harness.finish(), harness.lines)
                    client.terminate()
                    client.communicate(timeout=TIMEOUT)
                self.assertEqual(closed, harness.result()[0], harness.lines)


class TlsSink(threading.Thread):
    """Takes one TLS 1.3 connection and only reads: the session tickets it sends after the
    handshake are the only records the client ever receives, but for the close notification
    with which it ends once the client has ended."""

    def __init__(self, folder):
        super().__init__(daemon=True)
        import ssl
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(folder + "/valid.pem", folder + "/valid.key")
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.port = self.sock.getsockname()[1]
        self.received = b""
        self.changed = threading.Condition()
        self.start()

    def run(self):
        raw, _ = self.sock.accept()
        self.sock.close()
        with self.context.wrap_socket(raw, server_side=True) as conn:
            while True:
                data = conn.recv(65536)
                if not data:
                    break
                with self.changed:
                    self.received += data
                    self.changed.notify_all()
            conn.unwrap()  # an orderly end: the close notification

    def wait_for(self, size, seconds):
        with self.changed:
            return self.changed.wait_for(lambda: len(self.received) >= size, seconds)


class TlsStack(GatewayTest):
    def tls12_front(self, pages):
        """The gateway simulator answering `pages` behind a TLS 1.2 front that can renegotiate
        (tools/tls12_front.py), which the harness is to connect to."""
        gateway = self.simulator(pages, extra=["--http", "0"])
        front = Tls12Front(gateway.ports["http"], os.path.join(self.folder, "valid.pem"),
                           os.path.join(self.folder, "valid.key"))
        self.closers.append(front.stop)
        self.simulator_env = gateway.env
        return front

    def test_a_record_without_data_does_not_hold_the_relay(self):
        # After the first bytes the pump reads the server's session tickets; that read must
        # not wait for application data that never comes.
        subprocess.run([sys.executable, SIMULATOR, "--make-certificates", self.folder], check=True)
        sink = TlsSink(self.folder)
        self.simulator_env = dict(os.environ, SSL_CERT_FILE=os.path.join(self.folder, "ca.pem"))
        harness = self.harness("tcp:127.0.0.1:0", [("ChannelConnectionFlags", SOCKET | TLS),
                                                    ("TunnelHost", "127.0.0.1"), ("TunnelPort", sink.port)])
        with harness.connect() as local:
            sent = 0
            for payload in (b"first", b"second", b"third" * 1000):
                local.sendall(payload)
                sent += len(payload)
                self.assertTrue(sink.wait_for(sent, 5), "only %d of %d bytes arrived" % (len(sink.received), sent))
        self.assertEqual(0, harness.finish(), harness.lines)


    def test_a_renegotiation_while_the_local_side_is_quiet_holds_nothing_up(self):
        # A TLS 1.2 gateway may ask for a renegotiation at any time. With the local side quiet
        # only the pump's reads of the tunnel drive that handshake, and they must not wait in
        # the socket for it (whose receive time-out is 30 s): what the local side sends once
        # the handshake is done goes through at once, far within that time-out.
        for ppp in (False, True):
            with self.subTest(ppp=ppp):
                self.tearDown()
                self.setUp()
                front = self.tls12_front({"/tunnel": [{"tunnel": "echo"}], "/myvpn": [{"tunnel": "ppp", "headers": [
                    ["X-VPN-client-IP", "10.0.0.2"], ["X-VPN-server-IP", "10.0.0.1"]]}]})
                settings = [("TunnelHost", "127.0.0.1"), ("TunnelPort", front.port)]
                if ppp:
                    harness = self.harness("seqpacket:%s/link/socket" % self.folder, settings + [
                        ("ChannelConnectionFlags", SOCKET | TLS | HTTP | PPP), ("TunnelTypeInt", 2),
                        ("FastPPPMode", 0), ("UseTUNPacketInfo", 0)])
                    def exchange(local, sequence):
                        local.send(icmp_echo_request("10.0.0.2", "10.0.0.1", 7, sequence))
                        return is_echo_reply(local.recv(65536), "10.0.0.1", 7, sequence)
                else:
                    harness = self.harness("tcp:127.0.0.1:0", settings + [
                        ("ChannelConnectionFlags", SOCKET | TLS | HTTP), ("TunnelTypeInt", 0),
                        ("RemoteHost", "127.0.0.1"), ("RemotePort", 7)])
                    def exchange(local, sequence):
                        message = b"message %d" % sequence
                        local.sendall(message)
                        got = b""
                        while len(got) < len(message):
                            got += local.recv(65536)
                        return got == message
                with harness.connect() as local:
                    self.assertTrue(exchange(local, 1))
                    front.renegotiate()
                    self.assertTrue(front.renegotiated.wait(TIMEOUT), "the renegotiation did not finish")
                    local.settimeout(15)
                    try:
                        self.assertTrue(exchange(local, 2))
                    except socket.timeout:
                        self.fail("the local side's bytes waited for the tunnel socket's receive time-out")
                self.assertEqual(0, harness.finish(), harness.lines)
                self.assertEqual("0", harness.result()[0][0], harness.lines)

    def test_a_local_end_during_a_renegotiation_waits_for_its_handshake_within_the_write_bound(self):
        # A TLS 1.2 gateway asks for a renegotiation and holds its answer to our hello; the
        # local client shuts its sending side meanwhile. The close notification cannot go in
        # the middle of that handshake: our end waits for its end, within the bound a write
        # into the tunnel has (the send time-out the pump puts on its socket), and then goes
        # in order: the half-closed client gets a FIN and the run is whole. A gateway that has
        # not answered by then gets our end as a bare FIN, a stream cut short, and the run
        # fails: the handshake's next step is a write into our own shut side.
        send_bound = 5.0
        for answered in (True, False):
            with self.subTest(answered_within_the_bound=answered):
                self.tearDown()
                self.setUp()
                front = self.tls12_front({"/tunnel": [{"tunnel": "echo"}]})
                harness = self.harness("tcp:127.0.0.1:0", [
                    ("TunnelHost", "127.0.0.1"), ("TunnelPort", front.port),
                    ("ChannelConnectionFlags", SOCKET | TLS | HTTP), ("TunnelTypeInt", 0),
                    ("RemoteHost", "127.0.0.1"), ("RemotePort", 7)])
                with harness.connect() as local:
                    local.sendall(b"before")
                    got = b""
                    while len(got) < len(b"before"):
                        chunk = local.recv(65536)
                        self.assertTrue(chunk, harness.lines)
                        got += chunk
                    self.assertEqual(b"before", got)
                    front.renegotiate(hold=True)
                    self.assertTrue(front.hello_held.wait(TIMEOUT), "the client never answered the request")
                    local.shutdown(socket.SHUT_WR)
                    ended = time.monotonic()
                    if answered:
                        time.sleep(send_bound / 5)
                        self.assertFalse(front.client_ended(), "our end went in the middle of the handshake")
                    else:
                        wait_for(front.client_ended, "our end after the bound")
                        self.assertGreaterEqual(time.monotonic() - ended, send_bound - 0.01)
                    front.release()
                    end = read_to_the_end(local, bytearray())
                code = harness.finish()
                (result, _), _ = harness.result()
                if answered:
                    self.assertTrue(front.renegotiated.is_set(), "the renegotiation did not finish")
                    self.assertEqual(("fin", 0, "0"), (end, code, result), harness.lines)
                else:
                    self.assertEqual(("reset", 1), (end, code), harness.lines)
                    self.assertNotEqual("0", result, harness.lines)

    def test_a_local_peer_that_leaves_while_the_tunnel_opens_ends_the_run(self):
        # However the opening stalls, the tie ends soon after the local hang-up, and without
        # cancelling its worker: the stop reaches the call that waits. A peer that sent a
        # packet and closed for good goes at once on the packet socket (its close raises a
        # hang-up, a half-close does not); one that sent and only shut its sending side is
        # served for the attempt under way, not for the series of attempts after it. The run
        # fails with the cause the peer's going shows, wherever the opening stood: its reset
        # (104), bytes of its own that never went (32), else its going alone (103).
        one_lcp_frame = "\xa7\x00\x00\x0e\xff\x03\xc0\x21\x01\x01\x00\x0a\x05\x06\x12\x34\x56\x78"
        silent = socket.socket()  # takes connections and says nothing
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        self.closers.append(silent.close)
        unanswered = socket.socket()  # its one queue place taken: the system drops further SYNs
        unanswered.bind(("127.0.0.1", 0))
        unanswered.listen(0)
        self.closers.append(unanswered.close)
        queued = socket.create_connection(unanswered.getsockname(), timeout=10)
        self.closers.append(queued.close)
        self.assertTrue(select.select([unanswered], [], [], 10)[0], "the accept queue never filled")
        packet = icmp_echo_request("10.0.0.2", "10.0.0.1", 5, 1)
        # How the local peer leaves: (what it sends first, how it ends, the listeners it is
        # tried on, the error of the closed line). TCP cannot tell a close from a half-close.
        # Behind a packet socket the stack is a PPP stack, behind TCP a byte stack; until the
        # stalled step either is the same.
        hangs_up = (b"", "close", ("tcp", "seqpacket"), "103")
        resets = (b"", "reset", ("tcp",), "104")
        link_hangs_up = (b"", "close", ("seqpacket",), "103")
        sends_and_closes = (packet, "close", ("seqpacket",), "32")
        sends_and_shuts = (packet, "shut", ("tcp", "seqpacket"), "32")
        tcp_sends_and_closes = (packet, "close", ("tcp",), "32")
        # The tunnel request fails after this long: the attempt the half-closed peer waits for.
        failing_after = 1.5
        # The stall limit, which bounds the wait for a half-closed peer's bytes from its
        # half-close whatever the attempt under way waits for; longer than that attempt.
        stall_limit = 3
        # (name, the gateway's pages, the stack, where the tunnel connection goes instead of the
        # gateway: None, or a listener that never speaks TLS or never answers the connect, the
        # local peer, the seconds within which the harness ends). Served for the whole series of
        # attempts, the half-closed peer would hold the harness for about 30 s; the count of
        # tunnel requests below proves it was served for one, so its bound only leaves room
        # for a slow machine.
        cases = [("the gateway never answers the tunnel request", {"/myvpn": [{"stall": True}]}, SOCKET | TLS | HTTP,
                  None, hangs_up, 2),
                 ("the gateway never answers the tunnel request, and the peer resets", {"/myvpn": [{"stall": True}]},
                  SOCKET | TLS | HTTP, None, resets, 2),
                 ("the gateway never answers the profile request", {"/pre/config.php": [{"stall": True}]},
                  SOCKET | TLS | HTTP, None, hangs_up, 2),
                 ("the gateway's PPP end sends one frame, then nothing",
                  {"/myvpn": [{"tunnel": "silent", "send": one_lcp_frame}]}, SOCKET | TLS | HTTP | PPP, None,
                  link_hangs_up, 2),
                 ("the gateway never finishes the TLS handshake", {}, SOCKET | TLS | HTTP, silent, hangs_up, 2),
                 ("the gateway never answers the connect", {}, SOCKET | TLS | HTTP, unanswered, hangs_up, 2),
                 ("a packet sent, then closed, and the tunnel request never answered",
                  {"/myvpn": [{"stall": True}]}, SOCKET | TLS | HTTP | PPP, None, sends_and_closes, 2),
                 ("a packet sent, then the sending side shut, and the tunnel request failing",
                  {"/myvpn": [{"delay": failing_after, "raw": ""}]}, SOCKET | TLS | HTTP | PPP, None, sends_and_shuts,
                  10),
                 # The attempt would wait minutes for the answer: the stall limit ends it.
                 ("bytes sent over TCP, then closed, and the tunnel request never answered",
                  {"/myvpn": [{"stall": True}]}, SOCKET | TLS | HTTP, None, tcp_sends_and_closes, stall_limit + 10)]
        for number, (name, pages, flags, far_end, (sent, ending, kinds, cause), within) in enumerate(cases):
            gateway = Simulator(os.path.join(self.folder, str(number)), dict(PROFILE, **pages))
            self.closers.append(gateway.stop)
            self.simulator_env = dict(gateway.env, TRELK_HARNESS_LOG_LEVEL="2",
                                      TRELK_TEST_STALL_LIMIT_MS=str(stall_limit * 1000))
            for listen in ("tcp:127.0.0.1:0", "seqpacket:%s/peer/socket" % self.folder):
                if listen.split(":")[0] not in kinds:
                    continue
                with self.subTest(name, listen=listen):
                    stack = flags | PPP if listen.startswith("seqpacket") else flags & ~PPP
                    stalled = b"GET /pre/config.php" if "/pre/config.php" in pages else b"GET /myvpn?"
                    asked = len([r for r in gateway.requests() if r.startswith(stalled)])
                    hanging = connects_in_flight(unanswered.getsockname()[1])
                    if far_end is None:
                        settings = gateway_settings(gateway, stack, ("TunnelTypeInt", 2), ("FastPPPMode", 1))
                    else:
                        # The profile comes from the gateway, the tunnel connection goes to the
                        # other end.
                        settings = [("ChannelConnectionFlags", stack), ("TunnelHost", "127.0.0.1"),
                                    ("VsPort", gateway.port), ("TunnelPort", far_end.getsockname()[1]),
                                    ("TunnelTypeInt", 2)]
                    harness = self.harness(listen, settings)
                    local = harness.connect()
                    if sent:
                        local.send(sent)
                    deadline = time.monotonic() + 10
                    if far_end is None:
                        while len([r for r in gateway.requests() if r.startswith(stalled)]) == asked:
                            self.assertLess(time.monotonic(), deadline, "the stalled request never came")
                            time.sleep(0.05)
                    elif far_end is unanswered:
                        while connects_in_flight(unanswered.getsockname()[1]) <= hanging:
                            self.assertLess(time.monotonic(), deadline, "the harness never connected")
                            time.sleep(0.01)
                    else:
                        waiting, _, _ = select.select([silent], [], [], 10)
                        self.assertTrue(waiting, "the harness never connected")
                        held = silent.accept()[0]
                        self.closers.append(held.close)
                        self.assertTrue(held.recv(1), "no TLS client hello")
                    if pages.get("/myvpn", [{}])[0].get("tunnel") == "silent":
                        # Our Configure-Request and the answer to the gateway's: the frame was
                        # handled, and the link waits for more.
                        record = os.path.join(gateway.folder, "record", "tunnel")
                        while not os.path.exists(record) or os.path.getsize(record) < 40:
                            self.assertLess(time.monotonic(), deadline, "the link never answered the frame")
                            time.sleep(0.05)
                    if ending == "shut":
                        local.shutdown(socket.SHUT_WR)
                    else:
                        if ending == "reset":
                            local.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                        local.close()
                    started = time.monotonic()
                    try:
                        harness.proc.wait(TIMEOUT)
                    except subprocess.TimeoutExpired:
                        self.fail("the harness went on opening for a peer that left")
                    ended = time.monotonic() - started
                    self.assertEqual(1, harness.finish(), harness.lines)
                    self.assertIn("notice local peer left", harness.lines)
                    self.assertEqual(["-1", cause], harness.result()[0], (harness.lines, harness.stderr[-3000:]))
                    self.assertLess(ended, within)
                    self.assertNotIn("The thread is not responding", harness.stderr)
                    # One tunnel request: the peer was served for the attempt under way only.
                    self.assertLessEqual(len([r for r in gateway.requests() if r.startswith(stalled)]) - asked, 1)
                    local.close()


    def test_a_local_peer_gone_before_its_tunnel_begins_fails_the_run(self):
        # A peer that connects and closes at once goes as the tie's worker begins, or before:
        # the run fails all the same, and names the going.
        gateway = self.simulator({})
        self.simulator_env = gateway.env
        harness = self.harness("tcp:127.0.0.1:0", forward_settings(gateway, 7))
        harness.connect().close()
        self.assertEqual(1, harness.finish(), harness.lines)
        self.assertEqual(["notice local peer left", "closed -1 103"], harness.lines[1:3], harness.stderr)


class Refusals(GatewayTest):
    def test_403_ends_the_run(self):
        gateway = self.simulator({"/myvpn": [{"tunnel": "echo", "status": 403, "body": "not for you"}]})
        self.simulator_env = gateway.env
        harness = self.harness("tcp:127.0.0.1:0", gateway_settings(gateway, SOCKET | TLS | HTTP, ("TunnelTypeInt", 2)))
        with harness.connect():
            self.assertEqual(1, harness.finish(), harness.lines)
        (result, error), _ = harness.result()
        self.assertEqual(("-1", "403"), (result, error))

    def test_a_pinned_fingerprint_accepts_a_certificate_nobody_trusts(self):
        import hashlib
        import ssl
        gateway = self.simulator({"/myvpn": [{"tunnel": "echo"}]}, leaf="selfsigned")
        self.simulator_env = gateway.env
        with open(os.path.join(self.folder, "selfsigned.pem")) as pem:
            pin = hashlib.sha256(ssl.PEM_cert_to_DER_cert(pem.read())).hexdigest().upper()  # any case
        harness = self.harness("tcp:127.0.0.1:0", gateway_settings(
            gateway, SOCKET | TLS | HTTP, ("TunnelTypeInt", 2), ("ServerCertSHA256", pin)))
        with harness.connect() as local:
            echo_both_ways(self, local, b"pinned")
        self.assertEqual(0, harness.finish(), harness.lines)

    def test_a_certificate_nobody_trusts_ends_the_run(self):
        gateway = self.simulator({"/myvpn": [{"tunnel": "echo"}]}, leaf="selfsigned")
        self.simulator_env = gateway.env
        harness = self.harness("tcp:127.0.0.1:0", gateway_settings(gateway, SOCKET | TLS | HTTP, ("TunnelTypeInt", 2)))
        with harness.connect():
            self.assertEqual(1, harness.finish(), harness.lines)
        self.assertTrue(any(l.startswith("notice event 2 127.0.0.1 ") for l in harness.lines), harness.lines)
        self.assertFalse([r for r in gateway.requests() if r.startswith(b"GET /myvpn")])


def forward_settings(gateway, target_port):
    """A byte stack through the gateway's forward to a loopback target."""
    return gateway_settings(gateway, SOCKET | TLS | HTTP, ("TunnelTypeInt", 0), ("RemoteHost", "127.0.0.1"),
                            ("RemotePort", target_port))


def link_settings(gateway):
    """A PPP stack to the gateway's PPP end, one IP packet per message."""
    return gateway_settings(gateway, SOCKET | TLS | HTTP | PPP, ("TunnelTypeInt", 2), ("FastPPPMode", 1),
                            ("UseTUNPacketInfo", 0))


def replies_sent(gateway):
    """The ICMP echo replies that the simulator's PPP tunnels sent to the client so far."""
    try:
        with open(gateway.record_file("echoes")) as echoes:
            return sum(1 for line in echoes if line.startswith("reply "))
    except FileNotFoundError:
        return 0


class Stops(GatewayTest):
    def test_a_stop_ends_the_run_whatever_the_local_peer_did(self):
        # SIGTERM or SIGINT ends the run soon, whatever the local peer did: still reading a
        # stream that never ends, or having shut its sending side; on a packet socket, also
        # having gone while the gateway keeps the link open. The run fails and names the stop
        # (EINTR); a byte stream is reset, never ended as a complete one; no socket file stays.
        streaming = DownloadTarget(None, connections=4)
        self.closers.append(streaming.stop)
        gateway = self.simulator({"/tunnel": [{"tunnel": "forward"}], "/myvpn": [{"tunnel": "ppp", "hold": True}]})
        self.simulator_env = dict(gateway.env, TRELK_HARNESS_LOG_LEVEL="2")
        for stop in (signal.SIGTERM, signal.SIGINT):
            for peer in ("reading", "half-closed", "gone"):
                with self.subTest(signal=stop.name, local_peer=peer):
                    gateway.forget_tunnel_end()
                    path = "%s/%s/socket" % (self.folder, stop.name)
                    if peer == "gone":
                        harness = self.harness("seqpacket:" + path, link_settings(gateway))
                        local = harness.connect()
                        local.send(icmp_echo_request("10.0.0.2", "10.0.0.1", 9, 1))
                        self.assertTrue(is_echo_reply(local.recv(65536), "10.0.0.1", 9, 1))
                        local.close()
                    else:
                        harness = self.harness("tcp:127.0.0.1:0", forward_settings(gateway, streaming.port))
                        local = harness.connect()
                        local.sendall(b"GET /stream\r\n")
                        got = b""
                        while len(got) < 20000:
                            got += local.recv(65536)
                        if peer == "half-closed":
                            local.shutdown(socket.SHUT_WR)
                    if peer != "reading":
                        # The harness passed the end on: it has seen it.
                        self.assertEqual("close_notify", gateway.wait_for_tunnel_end(10))
                    started = time.monotonic()
                    harness.proc.send_signal(stop)
                    self.assertEqual(1, harness.finish(), harness.lines)
                    self.assertLess(time.monotonic() - started, 10)
                    (result, error), _ = harness.result()
                    self.assertEqual(("-1", "4"), (result, error), harness.lines)
                    if peer == "gone":
                        self.assertFalse(os.path.exists(path))
                    else:
                        local.settimeout(TIMEOUT)
                        self.assertEqual("reset", read_to_the_end(local), harness.stderr)
                        local.close()


    def test_a_stop_while_the_packet_socket_is_full_ends_the_run(self):
        # SIGTERM ends the run soon when the packet socket is full either way: the local peer
        # floods a link that went silent, so that nothing of it is read any more; or it sends
        # echo requests and reads none of the replies, which the harness then holds for it.
        links = {"flooding a silent link": {"tunnel": "ppp", "drop_after_echo": 1, "drop": "silent"},
                 "reading none of the replies": {"tunnel": "ppp"}}
        for row, link in links.items():
            with self.subTest(row):
                gateway = Simulator(os.path.join(self.folder, row.split()[0]), dict(PROFILE, **{"/myvpn": [link]}))
                self.closers.append(gateway.stop)
                self.simulator_env = gateway.env
                path = "%s/%s/socket" % (self.folder, row.split()[0])
                harness = self.harness("seqpacket:" + path, link_settings(gateway))
                local = harness.connect()
                self.closers.append(local.close)
                if row.startswith("flooding"):
                    local.send(icmp_echo_request("10.0.0.2", "10.0.0.1", 9, 1))
                    self.assertTrue(is_echo_reply(local.recv(65536), "10.0.0.1", 9, 1))  # then it goes silent
                    flood = PacketFlood(local, udp_packet("10.0.0.2", "10.0.0.1", 9, b"f" * 1372))
                    # Full once a send has waited in vain for a while.
                    deadline = time.monotonic() + TIMEOUT
                    while not flood.waited_in_vain(1.0) and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertTrue(flood.waited_in_vain(1.0), "the packet socket never filled")
                else:
                    for sequence in range(1, 101):
                        local.send(icmp_echo_request("10.0.0.2", "10.0.0.1", 9, sequence, b"r" * 1372))
                    # More replies went than the packet socket and the harness hold.
                    deadline = time.monotonic() + TIMEOUT
                    while replies_sent(gateway) < 50 and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertGreaterEqual(replies_sent(gateway), 50, harness.lines)
                started = time.monotonic()
                harness.proc.send_signal(signal.SIGTERM)
                self.assertEqual(1, harness.finish(), harness.lines)
                self.assertLess(time.monotonic() - started, 10)
                if row.startswith("flooding"):
                    flood.stop()
                (result, error), _ = harness.result()
                self.assertEqual(("-1", "4"), (result, error), harness.lines)
                self.assertFalse(os.path.exists(path))

    def test_a_stop_while_the_tunnel_request_waits_names_the_stop_and_resets_the_client(self):
        gateway = self.simulator({"/tunnel": [{"stall": True}]})
        self.simulator_env = gateway.env
        harness = self.harness("tcp:127.0.0.1:0", forward_settings(gateway, 7))
        with harness.connect() as local:
            deadline = time.monotonic() + TIMEOUT
            while not [r for r in gateway.requests() if r.startswith(b"GET /tunnel?")]:
                self.assertLess(time.monotonic(), deadline, "the tunnel request never came")
                time.sleep(0.02)
            harness.proc.send_signal(signal.SIGTERM)
            self.assertEqual(1, harness.finish(), harness.lines)
            self.assertEqual("reset", read_to_the_end(local))
        (result, error), _ = harness.result()
        self.assertEqual(("-1", "4"), (result, error))


class LocalEnds(GatewayTest):
    def slow_reader(self, harness):
        """A local client of `harness` with a small receive buffer, its request sent."""
        local = socket.socket()
        self.closers.append(local.close)
        local.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        local.settimeout(TIMEOUT)
        local.connect(("127.0.0.1", int(harness.address.rsplit(":", 1)[1])))
        local.sendall(b"GET /download\r\n")
        return local

    def test_an_orderly_end_reaches_a_slow_reader_whole(self):
        # The gateway answers with 1 MiB, then its close notification; the client reads 4 KiB
        # at a time with a small receive buffer. It gets the whole answer and a FIN, whatever
        # it sends after the gateway's end. What it sends then reaches nobody known to read it
        # (nothing in TLS or TCP tells), and the run fails, whether the client stays or ends
        # too. A gateway that only half-closed (TLS 1.3 allows it) reads on: every byte still
        # reaches the target, and the run fails all the same (the false failure that
        # CHANNEL_STACKS.md names).
        size = 1 << 20
        upload = os.urandom(256 * 1024)
        # (how the gateway ends, what the client sends after that, whether the client then
        # ends its side, the exit code)
        rows = [("close_notify", b"", False, 0),
                ("close_notify", b"one more line\r\n", False, 1),
                ("close_notify", b"one more line\r\n", True, 1),
                ("half_close", upload, True, 1)]
        gateway = self.simulator({"/tunnel": [{"tunnel": "forward", "end": end} for end, _, _, _ in rows]})
        self.simulator_env = gateway.env
        for end, late, client_ends, code in rows:
            with self.subTest(end=end, late=len(late), client_ends=client_ends):
                gateway.forget_tunnel_end()
                target = DownloadTarget(size, then_read=True)
                self.closers.append(target.stop)
                harness = self.harness("tcp:127.0.0.1:0", forward_settings(gateway, target.port))
                local = self.slow_reader(harness)
                got, sent = bytearray(), not late
                while not sent:
                    if harness_side_state(harness, local) in ("04", "05"):
                        local.sendall(late)  # after the harness passed the gateway's end on
                        sent = True
                    chunk = local.recv(4096)
                    self.assertTrue(chunk, "the end came first")
                    got += chunk
                    time.sleep(0.01)
                # A client that is to end reads the rest at once: its end comes while the
                # harness waits for it.
                self.assertEqual("fin", read_to_the_end(local, got, pause=0 if client_ends else 0.01))
                self.assertEqual(size, len(got))
                self.assertEqual(pattern(size), bytes(got))
                if client_ends:
                    local.shutdown(socket.SHUT_WR)
                self.assertEqual(code, harness.finish(), harness.lines)
                (result, _), _ = harness.result()
                self.assertEqual("0" if code == 0 else "-1", result)
                if end == "half_close":
                    self.assertTrue(target.read_all.wait(TIMEOUT))
                    self.assertEqual(upload, bytes(target.received))
                    self.assertEqual("close_notify", gateway.wait_for_tunnel_end(10))

    def test_a_client_that_speaks_soon_after_taking_its_end_late_fails_the_run(self):
        # The gateway answers with 1 MiB and ends; the client, held back once the harness has
        # passed that end on, takes nothing for longer than the pump's idle wait, so that the
        # pass ends with the answer's tail still queued for it. It then reads the rest and its
        # end, and a moment later sends a line: after its end the client has the same second
        # to say more as one that took the end at once, and what it says reaches nobody.
        gateway = self.simulator({"/tunnel": [{"tunnel": "forward"}]})
        self.simulator_env = gateway.env
        target = DownloadTarget(1 << 20, then_read=True)
        self.closers.append(target.stop)
        harness = self.harness("tcp:127.0.0.1:0", forward_settings(gateway, target.port))
        local = self.slow_reader(harness)
        got = bytearray(local.recv(4096))
        while harness_side_state(harness, local) not in ("04", "05"):
            got += local.recv(4096)
            time.sleep(0.01)
        time.sleep(4)  # longer than the pump's idle wait (3 s)
        self.assertEqual("fin", read_to_the_end(local, got))
        took = end_arrival(local)
        self.assertEqual(pattern(1 << 20), bytes(got))
        # The line goes once the harness has its end acknowledged, which is when it counts the
        # client's second from (FIN_WAIT2: nothing left to acknowledge).
        wait_for(lambda: harness_side_state(harness, local) == "05", "the harness's end acknowledged")
        local.sendall(b"one more line\r\n")
        # A run that ended 0 is explained by a test held past that second, should it have been.
        late = time.monotonic() - took
        why = harness.lines if late < QUIET_AFTER_THE_END else "the line went %.2f s after the end" % late
        self.assertEqual(1, harness.finish(), why)
        self.assertEqual((["-1", "32"]), harness.result()[0], why)

    def test_a_client_that_cuts_a_download_fails_the_run(self):
        # The client resets, or closes with bytes unread (which resets too), in the middle of
        # a download: what the gateway sent never arrived, so the run fails with the local
        # error, and the tunnel ends without the orderly close the gateway would take for a
        # complete transfer.
        target = DownloadTarget(16 << 20, connections=2)
        self.closers.append(target.stop)
        gateway = self.simulator({"/tunnel": [{"tunnel": "forward"}]})
        self.simulator_env = gateway.env
        for how in ("reset", "close with bytes unread"):
            with self.subTest(how):
                gateway.forget_tunnel_end()
                harness = self.harness("tcp:127.0.0.1:0", forward_settings(gateway, target.port))
                local = harness.connect()
                local.sendall(b"GET /download\r\n")
                got = 0
                while got < 512 * 1024:
                    got += len(local.recv(65536))
                if how == "reset":
                    local.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                else:
                    # A close that finds nothing unread sends a FIN, a half-close that the
                    # harness rightly passes on in order: the row is a reset's only with bytes
                    # waiting, which come, the download going on, and stay, nobody else reading.
                    wait_for(lambda: unread(local) > 0, "more of the download for the client")
                local.close()
                self.assertEqual(1, harness.finish(), harness.lines)
                (result, error), _ = harness.result()
                self.assertEqual("-1", result)
                self.assertIn(error, ("104", "32"), harness.lines)
                # Not the orderly end: a FIN, a reset, or a send of the gateway's that met either.
                self.assertIn(gateway.wait_for_tunnel_end(10), ("fin", "reset", "error"))

    def test_a_gateway_that_ends_a_tunnel_without_its_close_notification_fails_a_byte_stream(self):
        # A gateway is taken to end a tunnel with its close notification (CHANNEL_STACKS.md):
        # one that ends with a bare FIN, as anyone on the path could, leaves the stream
        # unconfirmed. The client gets a reset after what did arrive, and the run fails.
        echo = EchoServer()
        gateway = self.simulator({"/tunnel": [{"tunnel": "forward", "end": "fin"}]})
        self.simulator_env = gateway.env
        harness = self.harness("tcp:127.0.0.1:0", forward_settings(gateway, echo.port))
        payload = os.urandom(50000)
        with harness.connect() as local:
            local.sendall(payload)
            local.shutdown(socket.SHUT_WR)  # the echo ends, and with it the tunnel
            got = bytearray()
            self.assertEqual("reset", read_to_the_end(local, got))
        self.assertEqual(payload[:len(got)], bytes(got))
        self.assertEqual(1, harness.finish(), harness.lines)
        (result, _), _ = harness.result()
        self.assertEqual("-1", result)


class SilentEnds(GatewayTest):
    def test_a_gateway_that_goes_silent_cannot_hold_the_run(self):
        # After the local side's end the gateway has the tunnel side's receive limit (30 s,
        # restarted by every byte) to answer or end; a TLS record cut short has as long to
        # come whole. A gateway that goes silent with its connection open fails the run
        # within that, and a local reset meanwhile ends it at once. The rows run side by side,
        # each against a gateway of its own.
        limit, margin = 30, 20
        one_kib = pattern(1024)

        def byte_stack(row, ending):
            target = DownloadTarget(10000, hold=True)
            self.closers.append(target.stop)
            gateway = row["gateway"] = Simulator(row["folder"], dict(PROFILE, **{"/tunnel": [{"tunnel": "forward"}]}))
            harness = row["harness"] = Harness("tcp:127.0.0.1:0", forward_settings(gateway, target.port),
                                               session=SESSION, env=gateway.env)
            local = row["local"] = harness.connect()
            local.sendall(b"GET /download\r\n")
            got = 0
            while got < 10000:
                got += len(local.recv(65536))
            if ending == "close":
                local.close()
            else:
                local.shutdown(socket.SHUT_WR)
            row["ended"] = time.monotonic()
            if ending == "half-close, then reset":
                # The reset comes while the harness waits for the gateway's answer: once the
                # harness has passed the half-close on.
                wait_for(lambda: gateway.tunnel_end() is not None, "the half-close never reached the gateway")
                if gateway.tunnel_end() != "close_notify":
                    raise AssertionError("the gateway saw the client end with " + gateway.tunnel_end())
                local.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                local.close()
                row["ended"], row["within"] = time.monotonic(), 5

        def packet_peer_closes(row):
            gateway = row["gateway"] = Simulator(row["folder"], dict(PROFILE, **{
                "/myvpn": [{"tunnel": "ppp", "hold": True}]}))
            harness = row["harness"] = Harness("seqpacket:%s/link/socket" % row["folder"], link_settings(gateway),
                                               session=SESSION, env=gateway.env)
            local = row["local"] = harness.connect()
            local.send(icmp_echo_request("10.0.0.2", "10.0.0.1", 11, 1, one_kib))
            assert is_echo_reply(local.recv(65536), "10.0.0.1", 11, 1)
            local.close()
            row["ended"] = time.monotonic()

        def record_cut_short(row):
            gateway = row["gateway"] = Simulator(row["folder"], dict(PROFILE, **{
                "/tunnel": [{"tunnel": "silent", "cut_record": True, "hold": True}]}))
            harness = row["harness"] = Harness("tcp:127.0.0.1:0", forward_settings(gateway, 7), session=SESSION,
                                               env=gateway.env)
            local = row["local"] = harness.connect()
            # The gateway writes the 15 bytes before it reads the client: its record of the
            # request says that the tunnel carries, and then its connection's queues, once
            # empty, that the harness has read them.
            request = b"GET /answer\r\n"
            local.sendall(request)
            wait_for(lambda: gateway.client_sent() == request, "the request never reached the gateway")
            wait_for(lambda: unread_from(gateway.port) == 0, "the harness never read the record's 15 bytes")
            local.close()
            row["ended"] = time.monotonic()
            # Seen at once: the gateway gets the client's end while the record waits.
            row["seen"] = gateway.wait_for_tunnel_end(5)

        # (name, what the row does, the error the closed line gives: ETIMEDOUT past the limit,
        # the local reset's own)
        rows = [{"name": "the client closes", "run": lambda row: byte_stack(row, "close"), "closed": "110"},
                {"name": "the client half-closes", "run": lambda row: byte_stack(row, "half-close"), "closed": "110"},
                {"name": "the client half-closes, then resets",
                 "run": lambda row: byte_stack(row, "half-close, then reset"), "closed": "104"},
                {"name": "the packet peer closes", "run": packet_peer_closes, "closed": "110"},
                {"name": "15 bytes of a record, then silence; the client closes meanwhile",
                 "run": record_cut_short, "closed": "110"}]

        def run(row):
            try:
                row["run"](row)
                row["code"] = row["harness"].finish()
                row["took"] = time.monotonic() - row["ended"]
            except Exception as error:  # reported by the main thread
                row["error"] = error

        threads = []
        for number, row in enumerate(rows):
            row["folder"] = os.path.join(self.folder, str(number))
            row["within"] = limit + margin
            threads.append(threading.Thread(target=run, args=(row,), daemon=True))
            threads[-1].start()
        for thread in threads:
            thread.join(limit + margin + TIMEOUT)
        try:
            for row in rows:
                with self.subTest(row["name"]):
                    self.assertNotIn("error", row, row.get("error"))
                    harness = row["harness"]
                    self.assertEqual(1, row["code"], harness.lines)
                    self.assertEqual(["-1", row["closed"]], harness.result()[0], harness.lines)
                    self.assertLess(row["took"], row["within"])
                    if "seen" in row:
                        self.assertEqual("close_notify", row["seen"])
        finally:
            for row in rows:
                for part in ("local", "harness", "gateway"):
                    if part in row:
                        getattr(row[part], "close" if part == "local" else "stop")()


def tun_skip_reason():
    if os.geteuid() != 0:
        return "needs root for a network namespace and a TUN interface"
    if not os.path.exists("/dev/net/tun"):
        return "no /dev/net/tun"
    missing = [tool for tool in ("unshare", "ping", "ip") if shutil.which(tool) is None]
    return "missing " + ", ".join(missing) if missing else None


@unittest.skipIf(tun_skip_reason(), tun_skip_reason())
class TunPath(unittest.TestCase):
    def test_ping_reaches_the_peer_through_a_tun_interface(self):
        # The demo's TUN part: simulator, harness and bridge in a network namespace of their own.
        done = subprocess.run(["unshare", "-n", sys.executable, os.path.join(TOOLS, "tunnel_demo.py"), HARNESS,
                               "--tun"], capture_output=True, text=True, timeout=60)
        self.assertEqual(0, done.returncode, done.stdout + done.stderr)
        self.assertIn("3 packets transmitted, 3 received", done.stdout)
        self.assertIn("harness: addresses ppp 10.0.0.2 10.0.0.1", done.stdout)
        self.assertIn("harness: closed 0 ", done.stdout)


def delayed_path_skip_reason():
    if os.geteuid() != 0:
        return "needs root for network namespaces and TUN interfaces"
    if not os.path.exists("/dev/net/tun"):
        return "no /dev/net/tun"
    return "missing ip" if shutil.which("ip") is None else None


def tcp_queues(remote_port, local_port=None):
    """The send and receive queues (unacknowledged, unread) of each established TCP
    connection of this thread's network namespace to `remote_port` (from `local_port`, when
    given), as /proc/thread-self/net/tcp shows them."""
    with open("/proc/thread-self/net/tcp") as table:
        rows = [line.split() for line in table.readlines()[1:]]
    return [tuple(int(queue, 16) for queue in row[4].split(":")) for row in rows
            if row[3] == "01" and row[2].endswith(":%04X" % remote_port)
            and (local_port is None or row[1].endswith(":%04X" % local_port))]


@unittest.skipIf(delayed_path_skip_reason(), delayed_path_skip_reason())
class SlowPath(GatewayTest):
    # Each way; the gateway's connection then has a round trip of 0.6 s and more.
    DELAY = 0.3
    REQUEST = b"GET /answer HTTP/1.0\r\n\r\n"
    UPLOAD, ANSWER = 50 * 1024, 100 * 1024

    def upload_then_answer(self, delay, delay_after_upload=None, answer=ANSWER, page=0, timestamps=True,
                           gateway_end="close_notify", loss=None, rto_min=None, tail_loss_probe=True, jitter=None,
                           shut_after=None, bottleneck=None):
        """A request and an upload through the tunnel to the gateway behind a path of `delay`
        seconds each way, which closes with the upload unread after its answer of `answer`
        bytes: the simulator's default end, its close notification and FIN after the target's
        answer, then, once the client has acknowledged that answer, its close with the upload
        unread: a reset that comes a round trip after its end, which the grace after that
        end must outlast. With `page`, the client first downloads a page of that size on the
        same tunnel, as a browser does before it posts. With `delay_after_upload`, the path
        takes that delay once the gateway's kernel has acknowledged the whole upload and before
        the answer starts, as a path whose queue builds. Without `timestamps`, the gateway's
        TCP offers no timestamps, as some servers and balancers run. `gateway_end` is the
        simulator's end instead of its default, and `loss` the name of what the path loses of
        the tunnel connection from the upload on (a method of DelayedPath; its Loss is kept in
        self.loss). The gateway's TCP keeps `rto_min` (ip-route's words, "1s") as the least
        retransmission time-out of its connection, and sends no tail-loss probe without
        `tail_loss_probe`. With `jitter`, the path holds each packet toward the harness a
        further random time of up to that many seconds from the answer on, as a download path
        whose queue comes and goes. With `shut_after`, a "shut_close" end sends its FIN that
        many seconds after its notification. With `bottleneck` (bytes a second), the path
        toward the harness queues every packet behind that rate without limit, and the
        gateway's TCP sends with Reno, which fills such a queue. The client reads the answer to
        its end, then half-closes. Answers the harness, its exit code, and the gateway."""
        go = threading.Event()
        with DelayedPath(delay) as path:
            if not timestamps:
                with path.far():
                    subprocess.run(["sysctl", "-qw", "net.ipv4.tcp_timestamps=0"], check=True)
            if rto_min:
                path.change_far_route("rto_min", rto_min)
            if not tail_loss_probe:
                with path.far():
                    subprocess.run(["sysctl", "-qw", "net.ipv4.tcp_early_retrans=0"], check=True)
            if bottleneck:
                with path.far():
                    subprocess.run(["sysctl", "-qw", "net.ipv4.tcp_congestion_control=reno"], check=True)
                path.set_rate(bottleneck, toward_far=False)
            requests = 2 if page else 1
            tunnel = {"drop_after": requests * len(self.REQUEST), "drop": gateway_end}
            if shut_after is not None:
                tunnel["shut_after"] = shut_after
            target, gateway, harness, local = self.forward_behind(
                path, tunnel, lambda: DownloadTarget(answer, go=go, page=page))
            with local:
                if page:
                    local.sendall(self.REQUEST)
                    self.assertEqual(pattern(page), read_exactly(local, page))
                local.sendall(self.REQUEST + os.urandom(self.UPLOAD))
                if delay_after_upload is not None:
                    wait_for(target.asked.is_set, "the request at the target")
                    with path.near():
                        wait_for(lambda: self.upload_acknowledged(harness, local, gateway.port),
                                 "the upload acknowledged by the gateway's kernel")
                    path.set_delay(delay_after_upload)
                if loss:
                    # Once the tunnel's is the one connection to the gateway.
                    wait_for(target.asked.is_set, "the request at the target")
                    self.loss = getattr(path, loss)(gateway.port)
                if jitter:
                    wait_for(target.asked.is_set, "the request at the target")
                    path.set_jitter(jitter, toward_far=False)
                go.set()
                got = bytearray()
                end = read_to_the_end(local, got)
                local.shutdown(socket.SHUT_WR)
                code = harness.finish()
        self.assertEqual("fin", end)
        self.assertEqual(pattern(answer), bytes(got))
        return harness, code, gateway

    def forward_behind(self, path, tunnel, make_target):
        """The simulator in the far namespace of `path`, whose tunnel (the forward, with the
        answer `tunnel` beside) reaches the target that `make_target()` makes there, and a
        harness in the near namespace, whose tunnel goes to it at DelayedPath.FAR_HOST. Answers
        the target, the gateway, the harness, and a local client's connection to it."""
        with path.far():
            target = make_target()
            self.closers.append(target.stop)
            gateway = self.simulator({"/tunnel": [dict(tunnel, tunnel="forward")]},
                                     extra=["--second-host", DelayedPath.FAR_HOST])
        self.simulator_env = dict(gateway.env, TRELK_HARNESS_LOG_LEVEL="48")
        with path.near():
            harness = self.harness("tcp:127.0.0.1:0", [
                ("ChannelConnectionFlags", SOCKET | TLS | HTTP), ("TunnelHost", DelayedPath.FAR_HOST),
                ("TunnelPort", gateway.port), ("ServerName", "localhost"), ("TunnelTypeInt", 0),
                ("RemoteHost", "127.0.0.1"), ("RemotePort", target.port)])
            return target, gateway, harness, harness.connect()

    @staticmethod
    def upload_acknowledged(harness, local, gateway_port):
        """Whether the harness took everything the local peer sent and the gateway's kernel
        acknowledged everything the harness sent it, on two looks a moment apart (the pump
        moves what it read within a turn). Called in the near namespace."""
        def looks_done():
            taken = tcp_queues(local.getsockname()[1], int(harness.address.rsplit(":", 1)[1]))
            sent = tcp_queues(gateway_port)
            return taken and taken[0][1] == 0 and len(sent) == 1 and sent[0][0] == 0
        if not looks_done():
            return False
        time.sleep(0.1)
        return looks_done()

    def assert_reset_seen(self, harness, code, round_trip):
        """The run failed for the gateway's reset; where the harness timed the path before it
        came, it found the round trip `round_trip` (seconds) at least."""
        self.assertEqual((1, ["-1", "32"]), (code, harness.result()[0]), harness.lines)
        for line in harness.stderr.splitlines():
            if "grace after the tunnel side's orderly end" in line:
                grace_ms, round_trip_ms = [int(v) for v in line.rstrip().rsplit(", ", 2)[1:]]
                self.assertGreaterEqual(round_trip_ms, round_trip * 1000, line)
                self.assertGreater(grace_ms, round_trip_ms, line)

    def test_a_gateway_that_closes_with_the_upload_unread_is_seen_behind_a_slow_path(self):
        harness, code, _ = self.upload_then_answer(self.DELAY)
        self.assert_reset_seen(harness, code, 2 * self.DELAY)

    def test_the_grace_follows_a_path_that_slowed_after_the_upload(self):
        # The round trip the acknowledgements of the upload measured is the path's before it
        # slowed: the gateway's reset comes a round trip of the slow path after its end. An
        # earlier download measured the fast path at the receiving side too; a short answer
        # and a gateway without timestamps measure nothing there.
        rows = [(0.1, {}), (0.3, {}), (0.6, {}), (0.3, {"page": 300 * 1024}), (0.3, {"answer": 10 * 1024}),
                (0.3, {"timestamps": False})]
        for delay, how in rows:
            with self.subTest(delay=delay, **how):
                self.tearDown()
                self.setUp()
                harness, code, _ = self.upload_then_answer(0.005, delay_after_upload=delay, **how)
                self.assert_reset_seen(harness, code, 2 * delay)

    def test_one_lost_acknowledgement_of_the_gateways_fin_hides_no_reset(self):
        # A gateway that shuts its sending side with its close notification and closes once its
        # FIN is acknowledged, with the upload unread: the path loses our acknowledgement of
        # that FIN, so the gateway's TCP sends it again, and only the acknowledgement of that
        # retransmission lets it close and reset. Our FIN must not be the first acknowledgement
        # it gets: its connection would end without a reset.
        for delay in (0.005, 0.1, 0.3):
            with self.subTest(delay=delay):
                self.tearDown()
                self.setUp()
                harness, code, _ = self.upload_then_answer(delay, gateway_end="shut_close",
                                                           loss="lose_acknowledgement_of_fin")
                self.assertTrue(self.loss.happened.is_set(), "the path lost no acknowledgement")
                self.assert_reset_seen(harness, code, 2 * delay)

    def test_one_lost_acknowledgement_hides_no_reset_of_a_gateway_whose_tcp_times_out_later(self):
        # As above, but the gateway's TCP sends its FIN again later than ours would: it keeps a
        # higher floor for its time-out (a route's rto_min: Linux then waits its smoothed round
        # trip and that floor; RFC 6298's 1 s; a stack's 300 ms), or its download path's queue
        # varied, which raised its smoothed round trip and variation above what ours saw. No
        # tail-loss probe sends the FIN sooner.
        rows = [(0.005, {"rto_min": "1s"}), (0.1, {"rto_min": "1s"}), (0.3, {"rto_min": "1s"}),
                (0.005, {"rto_min": "300ms"}), (0.005, {"jitter": 0.4})]
        for delay, how in rows:
            with self.subTest(delay=delay, **how):
                self.tearDown()
                self.setUp()
                harness, code, _ = self.upload_then_answer(delay, gateway_end="shut_close", tail_loss_probe=False,
                                                           loss="lose_acknowledgement_of_fin", **how)
                self.assertTrue(self.loss.happened.is_set(), "the path lost no acknowledgement")
                self.assert_reset_seen(harness, code, 2 * delay)

    def test_a_gateways_fin_that_comes_after_its_probe_was_due_moves_our_fin(self):
        # A gateway whose TLS end waits a moment before it shuts its sending side: its FIN
        # comes about 1.1 s after its notification, after our probe of its TCP was due and
        # answered. Our FIN waits from that FIN as from any segment of its own: it must never
        # carry the first acknowledgement the gateway gets of it, lost on the path or not yet
        # sent (our TCP delays its acknowledgement of a FIN).
        for loss in ("lose_acknowledgement_of_fin", None):
            with self.subTest(loss=loss):
                self.tearDown()
                self.setUp()
                harness, code, _ = self.upload_then_answer(0.005, gateway_end="shut_close", shut_after=1.1, loss=loss)
                if loss:
                    self.assertTrue(self.loss.happened.is_set(), "the path lost no acknowledgement")
                self.assert_reset_seen(harness, code, 0.01)

    def test_one_lost_acknowledgement_hides_no_reset_behind_a_queue_the_download_built(self):
        # A download through a link with a deep buffer (200 KB/s): the gateway's TCP measured
        # the queue in every round trip of its answer, about a second at its end, and times
        # out after that; the probe, a second after the end, finds the queue drained. The
        # round trip the receive side measured during the answer stands for the gateway's.
        for delay, loss in ((0.02, "lose_acknowledgement_of_fin"), (0.1, "lose_acknowledgement_of_fin"),
                            (0.02, None), (0.1, None)):
            with self.subTest(delay=delay, loss=loss):
                self.tearDown()
                self.setUp()
                harness, code, _ = self.upload_then_answer(delay, answer=400 * 1024, gateway_end="shut_close",
                                                           loss=loss, bottleneck=200 * 1024)
                if loss:
                    self.assertTrue(self.loss.happened.is_set(), "the path lost no acknowledgement")
                self.assert_reset_seen(harness, code, 2 * delay)

    def test_our_fin_that_is_never_acknowledged_bounds_the_run_while_the_client_stays_open(self):
        # The gateway read everything and ends in order; the path dies with our FIN. The
        # client, which got the whole answer, stays open: 10 s from our FIN bound the run, as
        # the harness's own record of the pass's end times them. It decides late by no more
        # than a look at its queue and what it waited for a CPU meanwhile, which is measured.
        with DelayedPath(0.005) as path:
            _, gateway, harness, local = self.forward_behind(path, {}, lambda: DownloadTarget(self.ANSWER))
            waits = CpuWait(harness.proc.pid)
            with local:
                local.sendall(self.REQUEST)
                got = bytearray()
                self.assertEqual("fin", read_to_the_end(local, got))
                # Our FIN waits for the client's quiet: the next FIN toward the gateway is ours.
                loss = path.black_hole_after_fin(gateway.port)
                with sampled(waits):
                    closed = harness.until("closed ")
                code = harness.finish()
        self.assertEqual(pattern(self.ANSWER), bytes(got))
        self.assertEqual((1, ["-1", "32"]), (code, closed.split()[1:3]), harness.lines)
        self.assertTrue(loss.happened.is_set(), "our FIN never came")
        self.assertIn("did not acknowledge our end after its orderly end within its bound", harness.stderr)
        # 250 ms: the pump's looks at its queue (every 20 ms), its turns' own work under a
        # sanitizer, and the CPU wait before the first sample after the loss.
        sent, ended = own_fin_and_pass_end(harness.stderr)
        self.assertGreaterEqual(ended - sent, 10000, harness.stderr)
        self.assertLess(ended - sent, 10000 + 250 + 1000 * waits.late_by(loss.at), harness.stderr)

    def test_a_gateway_slow_to_answer_costs_no_grace_after_its_end(self):
        # The gateway's pause before its answer is no round trip of the path, nor a gap in its
        # answer: on loopback the harness ends about 1.3 s after the client (our FIN's wait and
        # the 200 ms after its acknowledgement), whatever the gateway's first bytes took; a
        # pause counted so would add at least twice its length. The receive side's estimate
        # spans it (its first sample echoes the request's timestamp): it counts no further than
        # the answer's length.
        pause = 2.0
        go = threading.Event()
        target = DownloadTarget(self.ANSWER, go=go)
        self.closers.append(target.stop)
        gateway = self.simulator({"/tunnel": [{"tunnel": "forward"}]})
        self.simulator_env = dict(gateway.env, TRELK_HARNESS_LOG_LEVEL="48")
        harness = self.harness("tcp:127.0.0.1:0", gateway_settings(
            gateway, SOCKET | TLS | HTTP, ("ServerName", "localhost"), ("TunnelTypeInt", 0),
            ("RemoteHost", "127.0.0.1"), ("RemotePort", target.port)))
        with harness.connect() as local:
            local.sendall(self.REQUEST)
            wait_for(target.asked.is_set, "the request at the target")
            timer = threading.Timer(pause, go.set)
            timer.start()
            self.closers.append(timer.cancel)
            got = bytearray()
            self.assertEqual("fin", read_to_the_end(local, got))
            local.shutdown(socket.SHUT_WR)
            ended = time.monotonic()
            closed = harness.until("closed ")
            after_the_client = time.monotonic() - ended
        self.assertEqual(0, harness.finish(), harness.lines)
        self.assertEqual(["closed", "0"], closed.split()[:2], harness.lines)
        self.assertEqual(pattern(self.ANSWER), bytes(got))
        self.assertLess(after_the_client, 2.5, harness.stderr)


if __name__ == "__main__":
    unittest.main()
