#!/usr/bin/env python3
"""The gateway simulator keeps connections as a gateway does: HTTP/1.1 requests share one
connection (with a request sent ahead), while HTTP/1.0, "Connection: close" and answers
that end with their connection close it after their answer. Its tunnel ends that outlast
their close notification wait for the client's end."""

import json
import os
import select
import signal
import socket
import ssl
import sys
import struct
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import gateway_simulator as gs  # noqa: E402
import ppp_peer as pp  # noqa: E402
from held_back import Held  # noqa: E402
from tls_records import RECORD_OVERHEAD  # noqa: E402
from scratch_folder import ScratchFolder  # noqa: E402


def read_answer(sock):
    """One answer (head and Content-Length body), or None when the connection ended first."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = int(gs.request_header(head + b"\r\n", b"content-length") or 0)
    while len(body) < length:
        body += sock.recv(4096)
    return head.split(b"\r\n")


def ended(sock):
    sock.settimeout(5)
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True


class WithCertificates(unittest.TestCase):
    """A test CA and the simulator's certificates in `certs`, made once per class."""

    @classmethod
    def setUpClass(cls):
        folder = ScratchFolder("simulator-test-")
        cls.addClassCleanup(folder.close)
        cls.certs = folder.path
        gs.make_certificates(cls.certs)


class KeepAlive(WithCertificates):
    def setUp(self):
        self.gateway = gs.Simulator(["/page=200", "/gone=204", "/moved=302>/page", "/reset=reset"],
                                    https=(os.path.join(self.certs, "valid.pem"), os.path.join(self.certs, "valid.key")))
        self.addCleanup(self.gateway.close)

    def test_http11_requests_share_a_connection_until_one_ends_it(self):
        # (request, status line, Connection header, connection still open afterwards)
        cases = [
            (b"GET /page HTTP/1.1\r\nHost: x\r\n\r\n", b"HTTP/1.1 200 OK", None, True),
            (b"POST /moved HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", b"HTTP/1.1 302 Found", None, True),
            (b"GET /gone HTTP/1.1\r\n\r\n", b"HTTP/1.0 204 No Content", b"Connection: close", False),
            (b"GET /page HTTP/1.1\r\nConnection: close\r\n\r\n", b"HTTP/1.0 200 OK", b"Connection: close", False),
            (b"GET /page HTTP/1.0\r\n\r\n", b"HTTP/1.0 200 OK", b"Connection: close", False),
        ]
        for request, status, connection, open_after in cases:
            with self.subTest(request=request), socket.create_connection(("127.0.0.1", self.gateway.http_port)) as s:
                s.sendall(request)
                head = read_answer(s)
                self.assertEqual(head[0], status)
                self.assertEqual([h for h in head if h.lower().startswith(b"connection:")], [connection] if connection else [])
                if open_after:
                    s.sendall(b"GET /page HTTP/1.1\r\n\r\n")
                    self.assertEqual(read_answer(s)[0], b"HTTP/1.1 200 OK")
                else:
                    self.assertTrue(ended(s))

    def test_connections_and_tls_sessions_are_recorded_per_request(self):
        context = ssl.create_default_context(cafile=os.path.join(self.certs, "ca.pem"))
        with socket.create_connection(("127.0.0.1", self.gateway.https_port)) as raw:
            with context.wrap_socket(raw, server_hostname="127.0.0.1") as s:
                # The second request goes out with the body of the first: both are answered.
                s.sendall(b"POST /page HTTP/1.1\r\nContent-Length: 2\r\n\r\nabGET /moved HTTP/1.1\r\n\r\n")
                self.assertEqual(read_answer(s)[0], b"HTTP/1.1 200 OK")
                self.assertEqual(read_answer(s)[0], b"HTTP/1.1 302 Found")
                session = s.session
                s.sendall(b"GET /page HTTP/1.1\r\nConnection: close\r\n\r\n")
                read_answer(s)
        with socket.create_connection(("127.0.0.1", self.gateway.https_port)) as raw:
            with context.wrap_socket(raw, server_hostname="127.0.0.1", session=session) as s:
                s.sendall(b"GET /reset HTTP/1.1\r\n\r\n")
                self.assertTrue(ended(s))
        with socket.create_connection(("127.0.0.1", self.gateway.http_port)) as s:
            s.sendall(b"GET /page HTTP/1.1\r\n\r\n")
            read_answer(s)
        # A kept connection that its peer ends is no failed request.
        self.assertEqual(self.gateway.events(), ["0001 https POST /page -> 200", "0002 https GET /moved -> 302>/page",
                                                 "0003 https GET /page -> 200", "0004 https GET /reset -> reset",
                                                 "0005 http GET /page -> 200"])
        self.assertEqual(self.gateway.connections(), [(1, "full"), (1, "full"), (1, "full"), (2, "resumed"), (3, "-")])
        self.assertEqual(open(os.path.join(self.gateway.record, "0001.body"), "rb").read(), b"ab")


class HeldHandshakes(WithCertificates):
    def test_the_first_connections_wait_before_their_handshake_and_the_next_are_served(self):
        gateway = gs.Simulator(["/page=200"], https=(os.path.join(self.certs, "valid.pem"),
                                                     os.path.join(self.certs, "valid.key")),
                               options=["--hold-handshakes", "1"])
        self.addCleanup(gateway.close)
        context = ssl.create_default_context(cafile=os.path.join(self.certs, "ca.pem"))
        with socket.create_connection(("127.0.0.1", gateway.https_port)) as held:
            held.settimeout(1)
            with self.assertRaises(socket.timeout):
                context.wrap_socket(held, server_hostname="127.0.0.1")
            with socket.create_connection(("127.0.0.1", gateway.https_port)) as raw:
                with context.wrap_socket(raw, server_hostname="127.0.0.1") as s:
                    s.sendall(b"GET /page HTTP/1.1\r\nConnection: close\r\n\r\n")
                    self.assertEqual(read_answer(s)[0], b"HTTP/1.0 200 OK")
        self.assertEqual(gateway.events(), ["- https handshake-held", "0001 https GET /page -> 200"])


class PlainHolds(unittest.TestCase):
    def wait_for_event(self, gateway, event):
        deadline = time.monotonic() + 30
        while event not in gateway.events():
            self.assertLess(time.monotonic(), deadline, "no %r in %r" % (event, gateway.events()))
            time.sleep(0.01)

    def test_a_connect_waits_unanswered_until_the_file_appears_and_then_is_served(self):
        folder = ScratchFolder("simulator-test-")
        self.addCleanup(folder.close)
        until = os.path.join(folder.path, "free")
        gateway = gs.Simulator(["/page=200"], options=["--hold-connects", until])
        self.addCleanup(gateway.close)
        with socket.socket() as client:
            client.setblocking(False)
            self.assertNotEqual(client.connect_ex(("127.0.0.1", gateway.http_port)), 0)
            self.wait_for_event(gateway, "- http connect-waiting")
            # Beyond the kernel's first retry of the SYN (a second): still no answer.
            self.assertEqual(select.select([], [client], [], 1.5)[1], [])
            open(until, "w").close()
            self.assertEqual(select.select([], [client], [], 30)[1], [client])
            self.assertEqual(client.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR), 0)
            client.setblocking(True)
            client.sendall(b"GET /page HTTP/1.1\r\nConnection: close\r\n\r\n")
            self.assertEqual(read_answer(client)[0], b"HTTP/1.0 200 OK")
        self.assertEqual(gateway.events(), ["- http connects-held", "- http connect-waiting", "- http connects-freed",
                                            "0001 http GET /page -> 200"])

    def test_the_first_connections_lie_unread_and_the_next_are_served(self):
        gateway = gs.Simulator(["/page=200"], options=["--hold-unread", "1"])
        self.addCleanup(gateway.close)
        with socket.create_connection(("127.0.0.1", gateway.http_port)) as held:
            self.wait_for_event(gateway, "- http held-unread")
            self.assertEqual(gateway.events(), ["- http held-unread"])
            held.sendall(b"GET /page HTTP/1.1\r\n\r\n")
            self.wait_for_event(gateway, "- http request-unread")
            with socket.create_connection(("127.0.0.1", gateway.http_port)) as served:
                served.sendall(b"GET /page HTTP/1.1\r\nConnection: close\r\n\r\n")
                self.assertEqual(read_answer(served)[0], b"HTTP/1.0 200 OK")
        self.assertEqual(gateway.events(), ["- http held-unread", "- http request-unread",
                                            "0001 http GET /page -> 200"])

    def test_a_trickle_sends_a_byte_at_each_interval_never_the_whole_body_and_ends_at_the_cut(self):
        folder = ScratchFolder("simulator-test-")
        self.addCleanup(folder.close)
        cut = os.path.join(folder.path, "cut")
        script = os.path.join(folder.path, "script.json")
        with open(script, "w") as f:
            json.dump({"/held": [{"trickle": 0.3, "content_type": "text/xml", "cut_when": cut}]}, f)
        gateway = gs.Simulator([], options=["--script", script])
        self.addCleanup(gateway.close)
        with socket.create_connection(("127.0.0.1", gateway.http_port)) as client:
            asked = time.monotonic()
            client.sendall(b"GET /held HTTP/1.1\r\n\r\n")
            client.settimeout(30)
            data = b""
            while b"\r\n\r\n" not in data:
                data += client.recv(4096)
            head, _, body = data.partition(b"\r\n\r\n")
            length = int(gs.request_header(head + b"\r\n", b"content-length"))
            self.assertGreater(length, gs.HOLD_LIMIT / 0.3)
            self.assertIn(b"Content-Type: text/xml", head)
            # A byte an interval after the one before, counted from the header, which the
            # request came before: the third is never sooner than three intervals after it.
            while len(body) < 3:
                body += client.recv(1)
            self.assertGreaterEqual(time.monotonic() - asked, 0.9)
            open(cut, "w").close()
            while True:
                more = client.recv(4096)
                if not more:
                    break
                body += more
            self.assertLess(len(body), length)
            self.assertEqual(body.strip(), b"")


class TunnelEnds(WithCertificates):
    def test_an_end_that_outlasts_its_notification_waits_for_the_client(self):
        # The tunnel echoes 10 bytes, then ends; the client's late bytes go out once the
        # notification is there (but not yet read: the library would refuse them after it),
        # then the client sends its own notification and its FIN. Both ends keep the
        # connection open until then; the two-way shutdown reads the late bytes and closes in
        # order, the held end never reads them, so its close resets.
        # (end, how the client's connection ends)
        rows = [("two_way", "fin"), ("notify_hold", "reset")]
        script = os.path.join(self.certs, "script.json")
        with open(script, "w") as out:
            json.dump({"/" + end: [{"tunnel": "echo", "drop_after": 10, "drop": end}] for end, _ in rows}, out)
        gateway = gs.Simulator([], https=(os.path.join(self.certs, "valid.pem"), os.path.join(self.certs, "valid.key")),
                               options=["--script", script])
        self.addCleanup(gateway.close)
        context = ssl.create_default_context(cafile=os.path.join(self.certs, "ca.pem"))
        for end, seen in rows:
            with self.subTest(end=end), socket.create_connection(("127.0.0.1", gateway.https_port), timeout=10) as raw, \
                    context.wrap_socket(raw, server_hostname="127.0.0.1") as tunnel:
                tunnel.sendall(b"GET /%s HTTP/1.1\r\n\r\n" % end.encode())
                head = b""
                while not head.endswith(b"\r\n\r\n"):
                    head += tunnel.recv(1)
                tunnel.sendall(b"0123456789")
                echoed = b""
                while len(echoed) < 10:
                    echoed += tunnel.recv(10 - len(echoed))
                self.assertTrue(select.select([tunnel], [], [], 5)[0], "no notification")
                tunnel.sendall(b"late" * 10000)
                self.assertEqual(b"", tunnel.recv(100))
                self.assertFalse(select.select([tunnel], [], [], 0.5)[0], "closed before the client's end")
                plain = tunnel.unwrap()
                plain.shutdown(socket.SHUT_WR)
                try:
                    self.assertEqual(b"", plain.recv(100))
                    self.assertEqual("fin", seen)
                except ConnectionResetError:
                    self.assertEqual("reset", seen)


class PPPEnd:
    """A process the test did not start (the simulator's PPP end), held by a pidfd opened as
    soon as it was found: a signal sent through it reaches that process or none, even once its
    process id is another's."""

    def __init__(self, pid, pidfd):
        self.pid, self.pidfd = pid, pidfd

    @classmethod
    def of(cls, pid, parent):
        """The PPP end when process `pid` is one, a child of `parent`, else None. Its command line
        and parent are read after the pidfd's open, and count only if it has not ended since:
        until its end its process id is its own."""
        try:
            pidfd = os.pidfd_open(pid)
        except ProcessLookupError:
            return None
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as cmdline, open("/proc/%d/stat" % pid) as stat:
                ours = b"ppp_peer.py" in cmdline.read() and int(stat.read().rsplit(")", 1)[1].split()[1]) == parent
        except (FileNotFoundError, ProcessLookupError):
            ours = False
        if ours and not select.select([pidfd], [], [], 0)[0]:
            return cls(pid, pidfd)
        os.close(pidfd)
        return None

    def signal(self, number):
        signal.pidfd_send_signal(self.pidfd, number)

    def close(self):
        os.close(self.pidfd)


class ForwardMeasures(WithCertificates):
    """A forward tunnel's own measure of when it was held back tells a simulator that the
    machine held from one that a client which does not read holds up; a tunnel that answers
    the client's end itself counts the time until its answer, one that passes it on does not;
    and what a tunnel leaves unread is told with the records it holds."""

    PAUSE = 1.0
    # Far more than the socket buffers on the way hold, with the client's kept small.
    ANSWER, CLIENT_BUFFER = 16 * 1024 * 1024, 16 * 1024
    # What the upload page's tunnel reads of the client's bytes: its first record, of the
    # records the client sends (a TLS 1.3 record each, RECORD_OVERHEAD beside its text).
    UPLOAD = (1000, 5000, 16384, 7)
    READ_ONLY = UPLOAD[0]

    def setUp(self):
        script = os.path.join(self.certs, "forward.json")
        with open(script, "w") as out:
            json.dump({"/tunnel": [{"tunnel": "forward"}], "/ppp": [{"tunnel": "ppp"}],
                       "/upload": [{"tunnel": "forward", "drop_after": self.READ_ONLY, "drop": "notify_hold"}]}, out)
        self.gateway = gs.Simulator([], https=(os.path.join(self.certs, "valid.pem"),
                                               os.path.join(self.certs, "valid.key")), options=["--script", script])
        self.addCleanup(self.gateway.close)
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(self.listener.close)

    def open_page(self, target, receive_buffer=None):
        """The client's end of the tunnel page `target`, its answer's head read."""
        context = ssl.create_default_context(cafile=os.path.join(self.certs, "ca.pem"))
        raw = socket.socket()
        if receive_buffer:
            raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        raw.settimeout(20)
        raw.connect(("127.0.0.1", self.gateway.https_port))
        tunnel = context.wrap_socket(raw, server_hostname="127.0.0.1")
        self.addCleanup(tunnel.close)
        tunnel.sendall(b"GET %s HTTP/1.1\r\n\r\n" % target)
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            head += tunnel.recv(1)
        self.assertIn(b" 200 ", head.split(b"\r\n")[0])
        return tunnel

    def open_tunnel(self, receive_buffer=None, page=b"/tunnel"):
        """The client's end of a forward tunnel to the target's listener, and the target's."""
        tunnel = self.open_page(b"%s?host=127.0.0.1&port=%d" % (page, self.listener.getsockname()[1]), receive_buffer)
        self.listener.settimeout(20)
        target, _ = self.listener.accept()
        self.addCleanup(target.close)
        if page != b"/tunnel":
            return tunnel, target
        # Once a byte of the client's came through, the pump runs, and measures.
        tunnel.sendall(b"?")
        target.settimeout(20)
        self.assertEqual(b"?", target.recv(1))
        # A hold that begins while the pump is still in a call counts from that call's end only.
        self.await_the_pump_in(self.WAITING, "came back to its wait")
        return tunnel, target

    # The system calls a thread of the simulator sleeps in while its pump waits for bytes
    # (select, pselect6), and while a send of it waits for room (write, sendto, sendmsg).
    WAITING, SENDING = {"23", "270"}, {"1", "44", "46"}

    def threads(self, pid=None):
        """(state, number of the system call it is in or "running") of each thread of the
        simulator (or of process `pid`), as /proc shows them."""
        tasks = "/proc/%d/task" % (pid or self.gateway.process.pid)
        found = []
        for task in os.listdir(tasks):
            try:
                with open(os.path.join(tasks, task, "stat")) as stat, \
                        open(os.path.join(tasks, task, "syscall")) as call:
                    found.append((stat.read().rsplit(")", 1)[1].split()[0], call.read().split()[0]))
            except (FileNotFoundError, IndexError):  # a thread that has just gone
                pass
        return found

    def await_threads(self, seen, what, pid=None):
        """Waits until `seen` answers true of the simulator's threads() (or of process `pid`'s)."""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if seen(self.threads(pid)):
                return
            time.sleep(0.01)
        self.fail("the simulator %s" % what)

    def await_the_pump_in(self, calls, what, pid=None):
        """Waits until a thread of the simulator (or of process `pid`) sleeps in one of `calls`."""
        self.await_threads(lambda threads: any(state == "S" and call in calls for state, call in threads),
                           "never " + what, pid)

    def stop(self, ppp_end=None):
        """Stops the simulator (or its PPP end, a PPPEnd) with SIGSTOP and waits until each of
        its threads has stopped: the signal reaches them one by one."""
        if ppp_end is None:
            self.gateway.process.send_signal(signal.SIGSTOP)
        else:
            ppp_end.signal(signal.SIGSTOP)
        pid = ppp_end.pid if ppp_end is not None else None
        self.await_threads(lambda threads: threads and all(state == "T" for state, _ in threads), "did not stop", pid)

    def stop_the_simulator(self):
        self.stop()

    def ppp_end(self):
        """The simulator's PPP end (tools/ppp_peer.py, its child), held by a pidfd."""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            for task in os.listdir("/proc/%d/task" % self.gateway.process.pid):
                with open("/proc/%d/task/%s/children" % (self.gateway.process.pid, task)) as children:
                    for child in children.read().split():
                        found = PPPEnd.of(int(child), self.gateway.process.pid)
                        if found is not None:
                            self.addCleanup(found.close)
                            return found
            time.sleep(0.01)
        self.fail("the simulator started no PPP end")

    def measure(self, name):
        return Held.read_from(os.path.join(self.gateway.record, name)).longest()

    def read_answer(self, tunnel, size):
        got = 0
        while got < size:
            chunk = tunnel.recv(65536)
            self.assertTrue(chunk, "the tunnel ended after %d of %d bytes" % (got, size))
            got += len(chunk)

    def hold_the_simulator(self, meanwhile):
        """Stops the simulator for PAUSE, doing `meanwhile` once it has stopped."""
        try:
            self.stop_the_simulator()
            meanwhile()
            time.sleep(self.PAUSE)
        finally:
            self.gateway.process.send_signal(signal.SIGCONT)

    def test_a_simulator_held_while_the_targets_bytes_wait_says_so(self):
        tunnel, target = self.open_tunnel()
        self.hold_the_simulator(lambda: target.sendall(b"answer"))
        self.read_answer(tunnel, len(b"answer"))
        self.assertGreaterEqual(self.measure("tunnel.held"), self.PAUSE * 0.9)

    def test_a_simulator_held_while_the_clients_bytes_wait_says_so(self):
        tunnel, target = self.open_tunnel()
        self.hold_the_simulator(lambda: tunnel.sendall(b"request"))
        self.read_answer(target, len(b"request"))
        self.assertGreaterEqual(self.measure("tunnel.held"), self.PAUSE * 0.9)

    def test_what_waits_when_the_simulator_stops_reading_counts_as_held(self):
        # The target's bytes come while the simulator is held; the client resets meanwhile, and
        # the simulator, once it runs, ends the tunnel without reading them.
        tunnel, target = self.open_tunnel()

        def answer_and_reset():
            target.sendall(b"answer")
            tunnel.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            tunnel.close()

        self.hold_the_simulator(answer_and_reset)
        self.await_step("closed")
        self.assertGreaterEqual(self.measure("tunnel.held"), self.PAUSE * 0.9)

    def await_step(self, name):
        """Waits until the simulator's record notes the tunnel's step `name`."""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                with open(os.path.join(self.gateway.record, "tunnel.steps")) as steps:
                    if any(line.rsplit(" ", 1)[0] == name for line in steps):
                        return
            except FileNotFoundError:
                pass
            time.sleep(0.01)
        self.fail("the simulator's tunnel never came to its step %r" % name)

    def open_ppp_tunnel(self):
        """The client's end of a PPP tunnel once its PPP end has spoken and waits in its loop,
        and that end (a PPPEnd). Its first words go before it measures itself: it is
        held back from what comes only once it waits in its loop."""
        tunnel = self.open_page(b"/ppp")
        self.assertTrue(tunnel.recv(1), "the PPP end said nothing")
        peer = self.ppp_end()
        self.await_the_pump_in(self.WAITING, "came to its wait", peer.pid)
        return tunnel, peer

    def test_a_ppp_tunnel_and_its_ppp_end_measure_themselves(self):
        # The client's frame waits for a PPP end held back; its answer then waits for a
        # simulator held back.
        tunnel, peer = self.open_ppp_tunnel()
        try:
            self.stop(peer)
            tunnel.sendall(pp.hdlc_encode(b"\xff\x03\xc0\x21\x09\x01\x00\x08\x00\x00\x00\x00"))
            time.sleep(self.PAUSE)
            self.stop_the_simulator()
            peer.signal(signal.SIGCONT)
            time.sleep(self.PAUSE)
        finally:
            peer.signal(signal.SIGCONT)
            self.gateway.process.send_signal(signal.SIGCONT)
        self.await_the_pump_in(self.WAITING, "came back to its wait")
        self.assertGreaterEqual(self.measure("ppp.held"), self.PAUSE * 0.9)
        self.assertGreaterEqual(self.measure("tunnel.held"), self.PAUSE * 0.9)

    def test_a_client_that_does_not_read_holds_up_the_sends_not_the_simulator(self):
        tunnel, target = self.open_tunnel(self.CLIENT_BUFFER)
        sender = threading.Thread(target=target.sendall, args=(b"a" * self.ANSWER,), daemon=True)
        sender.start()
        self.await_the_pump_in(self.SENDING, "waited for room to send")
        time.sleep(self.PAUSE)
        self.read_answer(tunnel, self.ANSWER)
        sender.join(20)
        self.assertGreaterEqual(self.measure("tunnel.sends"), self.PAUSE * 0.9)
        self.assertLess(self.measure("tunnel.held"), self.PAUSE * 0.75)

    def send_close_notify(self, tunnel):
        """The client's close notification, without a wait for the simulator's."""
        tunnel.setblocking(False)
        try:
            tunnel.unwrap()
        except ssl.SSLError:
            pass  # sent; what came from the simulator meanwhile fails the read after it

    def client_end(self):
        with open(os.path.join(self.gateway.record, "tunnel.end")) as end:
            return end.read().strip()

    def test_a_ppp_tunnel_that_answers_the_clients_end_late_says_so(self):
        # Its PPP end, held back, goes late: the tunnel waits for it before it answers.
        tunnel, peer = self.open_ppp_tunnel()
        try:
            self.stop(peer)
            self.send_close_notify(tunnel)
            time.sleep(self.PAUSE)
        finally:
            peer.signal(signal.SIGCONT)
        self.await_step("closed")
        self.assertEqual("close_notify", self.client_end())
        self.assertGreaterEqual(self.measure("tunnel.held"), self.PAUSE * 0.9)

    def test_a_forward_tunnel_does_not_count_its_targets_answer_to_the_clients_end(self):
        tunnel, target = self.open_tunnel()
        self.send_close_notify(tunnel)
        self.assertEqual(b"", target.recv(1), "the client's end did not go on to the target")
        time.sleep(self.PAUSE)
        target.close()
        self.await_step("closed")
        self.assertEqual("close_notify", self.client_end())
        self.assertLess(self.measure("tunnel.held"), self.PAUSE * 0.75)

    def test_what_a_tunnel_leaves_unread_is_told_with_its_records(self):
        # The tunnel reads the first record, passes it on and ends once the target has: the
        # rest lie unread, some of them read and dropped by the TLS library as it sends its
        # close notification.
        tunnel, target = self.open_tunnel(page=b"/upload")
        for size in self.UPLOAD:
            tunnel.sendall(b"u" * size)
        got = b""
        while len(got) < self.READ_ONLY:
            got += target.recv(65536)
        self.assertEqual(b"u" * self.READ_ONLY, got)
        target.close()
        self.assertEqual(b"", tunnel.recv(1), "no close notification came")
        tunnel.close()
        self.await_step("closed")
        with open(os.path.join(self.gateway.record, "tunnel.client")) as told:
            words = told.read().split()
        left = self.UPLOAD[1:]
        self.assertEqual({"read": self.READ_ONLY, "forwarded": self.READ_ONLY,
                          "raw-left": sum(left) + RECORD_OVERHEAD * len(left), "records-left": len(left)},
                         {name: int(value) for name, value in zip(words[::2], words[1::2])})



if __name__ == "__main__":
    unittest.main()
