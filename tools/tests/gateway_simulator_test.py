#!/usr/bin/env python3
"""The gateway simulator keeps connections as a gateway does: HTTP/1.1 requests share one
connection (with a request sent ahead), while HTTP/1.0, "Connection: close" and answers
that end with their connection close it after their answer. Its tunnel ends that outlast
their close notification wait for the client's end."""

import json
import os
import select
import socket
import ssl
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import gateway_simulator as gs  # noqa: E402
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


if __name__ == "__main__":
    unittest.main()
