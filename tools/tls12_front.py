"""A TLS 1.2 front for a plain-HTTP server in tests, which asks its clients for a renegotiation
when told: the TLS a gateway speaks, before the gateway simulator's plain listener. Python's
ssl module cannot renegotiate, so the front drives the system's libssl through ctypes.

    front = Tls12Front(simulator_http_port, "valid.pem", "valid.key")
    ...                                       # the client connects to 127.0.0.1:front.port
    front.renegotiate()                       # a HelloRequest on the newest connection
    front.renegotiated.wait(60)               # set once the client has finished that handshake
    front.stop()

    front.renegotiate(hold=True)              # the same, and the answer to the client's hello
    front.hello_held.wait(60)                 #   is held back: set once that hello waits
    front.client_ended()                      # whether the client's FIN has come since
    front.release()                           # the connection goes on

Each connection is carried both ways, in one thread of its own (a TLS session serves one
thread at a time): the client's close notification goes on as a FIN, the server's FIN comes
back as the close notification and a FIN, and anything else ends both connections.
"""

import ctypes
import ctypes.util
import os
import select
import socket
import struct
import threading

_ssl = ctypes.CDLL(ctypes.util.find_library("ssl") or "libssl.so.3")
_crypto = ctypes.CDLL(ctypes.util.find_library("crypto") or "libcrypto.so.3")


def _declare(name, result, *arguments):
    function = getattr(_ssl, name)
    function.restype, function.argtypes = result, list(arguments)
    return function


_P, _I = ctypes.c_void_p, ctypes.c_int
TLS_server_method = _declare("TLS_server_method", _P)
SSL_CTX_new = _declare("SSL_CTX_new", _P, _P)
SSL_CTX_free = _declare("SSL_CTX_free", None, _P)
SSL_CTX_ctrl = _declare("SSL_CTX_ctrl", ctypes.c_long, _P, _I, ctypes.c_long, _P)
SSL_CTX_use_certificate_chain_file = _declare("SSL_CTX_use_certificate_chain_file", _I, _P, ctypes.c_char_p)
SSL_CTX_use_PrivateKey_file = _declare("SSL_CTX_use_PrivateKey_file", _I, _P, ctypes.c_char_p, _I)
SSL_new = _declare("SSL_new", _P, _P)
SSL_free = _declare("SSL_free", None, _P)
SSL_set_fd = _declare("SSL_set_fd", _I, _P, _I)
SSL_accept = _declare("SSL_accept", _I, _P)
SSL_read = _declare("SSL_read", _I, _P, _P, _I)
SSL_write = _declare("SSL_write", _I, _P, _P, _I)
SSL_pending = _declare("SSL_pending", _I, _P)
SSL_get_error = _declare("SSL_get_error", _I, _P, _I)
SSL_shutdown = _declare("SSL_shutdown", _I, _P)
SSL_renegotiate = _declare("SSL_renegotiate", _I, _P)
SSL_renegotiate_pending = _declare("SSL_renegotiate_pending", _I, _P)
SSL_do_handshake = _declare("SSL_do_handshake", _I, _P)
ERR_clear_error = _crypto.ERR_clear_error

SSL_CTRL_MODE, SSL_CTRL_SET_MAX_PROTO_VERSION = 33, 124
# A write retried after "want read/write" comes from another Python bytes object.
SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER = 0x2
TLS1_2_VERSION = 0x0303
SSL_FILETYPE_PEM = 1
SSL_ERROR_WANT_READ, SSL_ERROR_WANT_WRITE, SSL_ERROR_ZERO_RETURN = 2, 3, 6
# How long the accept's handshake may take: a client that stops in it ends its connection.
HANDSHAKE_SECONDS = 60
# The state in struct tcp_info's first byte once the peer's FIN has come.
TCP_CLOSE_WAIT = 8


class Tls12Front(threading.Thread):
    def __init__(self, server_port, cert, key):
        super().__init__(daemon=True)
        self.server_port = server_port
        self.context = SSL_CTX_new(TLS_server_method())
        if (not self.context
                or SSL_CTX_ctrl(self.context, SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_2_VERSION, None) != 1
                or not SSL_CTX_ctrl(self.context, SSL_CTRL_MODE, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, None)
                or SSL_CTX_use_certificate_chain_file(self.context, cert.encode()) != 1
                or SSL_CTX_use_PrivateKey_file(self.context, key.encode(), SSL_FILETYPE_PEM) != 1):
            raise RuntimeError("the TLS 1.2 front cannot be set up with %s and %s" % (cert, key))
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.renegotiated = threading.Event()
        self.hello_held = threading.Event()
        self.lock = threading.Lock()
        self.newest = None  # the wake-up pipe of the newest connection
        self.newest_client = None  # and its client's socket
        self.ask = False
        self.hold = False
        self.stopped = False
        self.threads = []
        self.start()

    def renegotiate(self, hold=False):
        """Asks the client of the newest connection for a renegotiation (a HelloRequest). With
        `hold`, nothing more of the client is read once its hello has come, so that the answer
        to it waits (hello_held is set then) until release()."""
        with self.lock:
            self.ask = True
            self.hold = hold
            os.write(self.newest[1], b"r")

    def client_ended(self):
        """Whether the client of the newest connection has sent its FIN (the connection is in
        CLOSE_WAIT), read or not."""
        with self.lock:
            client = self.newest_client
        try:
            return client.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0] == TCP_CLOSE_WAIT
        except (AttributeError, OSError):
            return False

    def release(self):
        """Lets the newest connection read its client again, and so answer its hello."""
        with self.lock:
            self.hold = False
            os.write(self.newest[1], b"g")

    def stop(self):
        with self.lock:
            self.stopped = True
            for thread in self.threads:
                os.write(thread.wake[1], b"s")
        self.sock.shutdown(socket.SHUT_RDWR)  # wakes the accept, which a close alone does not
        self.join()
        self.sock.close()
        for thread in self.threads:
            thread.join()
            os.close(thread.wake[0])
            os.close(thread.wake[1])
        SSL_CTX_free(self.context)

    def run(self):
        while True:
            try:
                client, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                if self.stopped:
                    client.close()
                    return
                thread = threading.Thread(target=self.carry, args=(client,), daemon=True)
                thread.wake = os.pipe()
                self.newest = thread.wake
                self.newest_client = client
                self.threads.append(thread)
            thread.start()

    def carry(self, client):
        wake = threading.current_thread().wake
        session = SSL_new(self.context)
        try:
            # Blocking, as the library's own reads on the descriptor need for the accept.
            client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVTIMEO, struct.pack("ll", HANDSHAKE_SECONDS, 0))
            SSL_set_fd(session, client.fileno())
            ERR_clear_error()
            if SSL_accept(session) != 1:
                return
            client.setblocking(False)
            with socket.create_connection(("127.0.0.1", self.server_port)) as server:
                _Carrier(self, session, client, server, wake[0]).run()
        except OSError:
            pass
        finally:
            SSL_free(session)
            client.close()


class _Carrier:
    """One connection: the client's TLS session (non-blocking) and the plain server."""

    def __init__(self, front, session, client, server, wake):
        self.front, self.session, self.client, self.server, self.wake = front, session, client, server, wake
        self.buffer = ctypes.create_string_buffer(65536)
        self.outgoing = b""  # the server's bytes the session has not taken yet
        self.piece = b""  # the part of them offered to the session, offered again until taken
        self.client_ended = self.server_ended = self.ended_towards_client = False
        self.asked = False
        # The client is not read (renegotiate(hold=True)); its hello has come since.
        self.holding = self.hello_came = False

    def run(self):
        while not (self.client_ended and self.server_ended and not self.outgoing):
            reading_client = not self.client_ended and not (self.holding and self.hello_came)
            wanted = [self.wake] + ([self.client] if reading_client else [])
            wanted += [] if self.server_ended or self.outgoing else [self.server]
            if SSL_pending(self.session) == 0 or self.holding:
                ready = select.select(wanted, [self.client] if self.outgoing else [], [])[0]
            else:
                ready = [self.client]
            if self.wake in ready:
                os.read(self.wake, 1)
                with self.front.lock:
                    if self.front.stopped:
                        return
                    ask, self.front.ask = self.front.ask, False
                    hold = self.front.hold
                if ask and not self.ask_for_renegotiation():
                    return
                if ask and hold:
                    self.holding, self.hello_came = True, False
                elif not hold:
                    self.holding = False
            if self.holding:
                if self.client in ready and not self.hello_came:
                    self.hello_came = True
                    self.front.hello_held.set()
            elif not self.client_ended and not self.from_client():
                return
            if self.server in ready and not self.from_server():
                return
            if self.outgoing and not self.to_client():
                return
            if self.server_ended and not self.outgoing and not self.ended_towards_client:
                self.end_towards_client()

    def ask_for_renegotiation(self):
        ERR_clear_error()
        if SSL_renegotiate(self.session) != 1:
            return False
        result = SSL_do_handshake(self.session)
        self.asked = True
        return result == 1 or SSL_get_error(self.session, result) in (SSL_ERROR_WANT_READ, SSL_ERROR_WANT_WRITE)

    def from_client(self):
        """Whatever the client's session has for the server; false when the connection failed."""
        while True:
            ERR_clear_error()
            n = SSL_read(self.session, self.buffer, len(self.buffer))
            self.note_renegotiation()
            if n > 0:
                self.server.sendall(self.buffer.raw[:n])
                continue
            error = SSL_get_error(self.session, n)
            if error in (SSL_ERROR_WANT_READ, SSL_ERROR_WANT_WRITE):
                return True
            if error != SSL_ERROR_ZERO_RETURN:
                return False
            self.client_ended = True
            self.server.shutdown(socket.SHUT_WR)
            return True

    def note_renegotiation(self):
        if self.asked and SSL_renegotiate_pending(self.session) == 0:
            self.asked = False
            self.front.renegotiated.set()

    def from_server(self):
        try:
            data = self.server.recv(65536)
        except OSError:
            return False
        if data:
            self.outgoing += data
        else:
            self.server_ended = True
        return True

    def to_client(self):
        while self.outgoing:
            ERR_clear_error()
            self.piece = self.piece or self.outgoing[:16384]
            n = SSL_write(self.session, self.piece, len(self.piece))
            self.note_renegotiation()
            if n > 0:
                self.outgoing = self.outgoing[n:]
                self.piece = b""
                continue
            return SSL_get_error(self.session, n) in (SSL_ERROR_WANT_READ, SSL_ERROR_WANT_WRITE)
        return True

    def end_towards_client(self):
        """The server's FIN, as a gateway ends: the close notification and a FIN. The client's
        own end still ends the carrier."""
        self.ended_towards_client = True
        ERR_clear_error()
        SSL_shutdown(self.session)
        try:
            self.client.shutdown(socket.SHUT_WR)
        except OSError:
            pass
