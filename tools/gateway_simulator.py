#!/usr/bin/env python3
"""A scripted stand-in for the access gateway, for tests and the demo. Loopback only.

Listens on 127.0.0.1 over plain HTTP, HTTPS, or both (ports chosen by the system unless
given), prints one line per listener on standard output ("http <port>", "https <port>"),
then "ready", and serves until it is terminated or its standard input closes.

Every request is recorded byte for byte: the request head (request line and headers up to
and including the empty line) goes to <record>/NNNN.req, its body, when it has one, to
<record>/NNNN.body, and one line per event goes to <record>/events:
    NNNN <http|https> <method> <target> -> <answer>
    - <http|https> handshake-failed <reason>
    - <http|https> no-request
Numbers count up from 0001 in arrival order across both listeners.

Answers are scripted per page: --answer PREFIX=ITEM,ITEM,... gives the answers for the
requests whose target starts with PREFIX (the longest matching prefix wins; PREFIX may hold
"=", the items may not), one item per request, the last item repeating. An item is a status code (200, 404, 500, ...), "302" or
"302>LOCATION" (a redirect to LOCATION, "/" unless given, none for "-"; "{http}" and
"{https}" in it stand for the listeners' ports), or "reset" (the connection is reset after
the request arrived, without an answer). A request for an unscripted page gets 404.
"""

import argparse
import hashlib
import os
import socket
import ssl
import subprocess
import sys
import threading

REASONS = {200: "OK", 302: "Found", 404: "Not Found", 500: "Internal Server Error"}
HEAD_LIMIT = 65536
IO_TIMEOUT = 20


def valid_item(item):
    code = item.partition(">")[0]
    return item == "reset" or (code.isdigit() and 100 <= int(code) <= 599)


class Script:
    def __init__(self, specs):
        self.lock = threading.Lock()
        self.pages = {}
        self.served = {}
        for spec in specs:
            # The prefix may hold "=" (a query), the items may not.
            prefix, _, items = spec.rpartition("=")
            if not prefix or not items or not all(valid_item(i) for i in items.split(",")):
                raise SystemExit("bad --answer %r (want PREFIX=ITEM,...)" % spec)
            self.pages[prefix] = items.split(",")

    def next_answer(self, target):
        with self.lock:
            matches = [p for p in self.pages if target.startswith(p)]
            if not matches:
                return "404"
            prefix = max(matches, key=len)
            items = self.pages[prefix]
            count = self.served.get(prefix, 0)
            self.served[prefix] = count + 1
            return items[min(count, len(items) - 1)]


class Recorder:
    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        self.count = 0
        os.makedirs(folder, exist_ok=True)

    def event(self, line):
        with self.lock:
            with open(os.path.join(self.folder, "events"), "a") as events:
                events.write(line + "\n")

    def request(self, head, body):
        with self.lock:
            self.count += 1
            number = "%04d" % self.count
            with open(os.path.join(self.folder, number + ".req"), "wb") as out:
                out.write(head)
            if body:
                with open(os.path.join(self.folder, number + ".body"), "wb") as out:
                    out.write(body)
            return number


def read_request(conn):
    """Answers (head, body), or (None, None) when the peer sent no complete head."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None, None
        data += chunk
        if len(data) > HEAD_LIMIT:
            return None, None
    end = data.index(b"\r\n\r\n") + 4
    head, body = data[:end], data[end:]
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            try:
                length = int(value.strip())
            except ValueError:
                length = 0
    while len(body) < length:
        chunk = conn.recv(4096)
        if not chunk:
            break
        body += chunk
    return head, body


def reset(conn):
    # A zero linger time makes close() send RST instead of FIN.
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    conn.close()


PORTS = {}


def answer_bytes(item):
    code, _, location = item.partition(">")
    status = int(code)
    body = b"<html>%d</html>\n" % status
    lines = ["HTTP/1.0 %d %s" % (status, REASONS.get(status, "Status"))]
    if status in (301, 302, 303, 307, 308) and location != "-":
        for scheme, port in PORTS.items():
            location = location.replace("{%s}" % scheme, str(port))
        lines.append("Location: " + (location or "/"))
    lines.append("Content-Type: text/html")
    lines.append("Content-Length: %d" % len(body))
    lines.append("Connection: close")
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


def serve_connection(raw, scheme, context, script, recorder):
    conn = raw
    try:
        raw.settimeout(IO_TIMEOUT)
        if context is not None:
            try:
                conn = context.wrap_socket(raw, server_side=True)
            except (ssl.SSLError, OSError) as error:
                recorder.event("- %s handshake-failed %s" % (scheme, getattr(error, "reason", None) or error))
                raw.close()
                return
        head, body = read_request(conn)
        if head is None:
            recorder.event("- %s no-request" % scheme)
            conn.close()
            return
        number = recorder.request(head, body)
        parts = head.split(b"\r\n", 1)[0].split(b" ")
        method = parts[0].decode("latin-1")
        target = parts[1].decode("latin-1") if len(parts) > 1 else ""
        item = script.next_answer(target)
        recorder.event("%s %s %s %s -> %s" % (number, scheme, method, target, item))
        if item == "reset":
            reset(conn)
            return
        conn.sendall(answer_bytes(item))
        conn.close()
    except OSError:
        try:
            conn.close()
        except OSError:
            pass


def make_certificates(folder):
    """A throw-away test CA and two server certificates for localhost / 127.0.0.1, made with
    the openssl command: <folder>/ca.pem (trust it), valid.pem/.key (signed by the CA) and
    selfsigned.pem/.key (trusted by nobody). Files are world-readable so that a daemon run
    as another user can trust the CA; the folder is the caller's to remove."""
    os.makedirs(folder, exist_ok=True)
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    names = "subjectAltName=DNS:localhost,IP:127.0.0.1"

    def openssl(*args):
        subprocess.run(["openssl"] + list(args), cwd=folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    openssl("req", "-x509", *key, "-keyout", "ca.key", "-out", "ca.pem", "-days", "30",
            "-subj", "/CN=Trelk Test Gateway CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    with open(os.path.join(folder, "valid.ext"), "w") as ext:
        ext.write(names + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("req", "-new", *key, "-keyout", "valid.key", "-out", "valid.csr", "-subj", "/CN=localhost")
    openssl("x509", "-req", "-in", "valid.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "valid.pem", "-days", "30", "-extfile", "valid.ext")
    openssl("req", "-x509", *key, "-keyout", "selfsigned.key", "-out", "selfsigned.pem", "-days", "30",
            "-subj", "/CN=localhost", "-addext", names)
    os.chmod(folder, 0o755)
    for name in os.listdir(folder):
        os.chmod(os.path.join(folder, name), 0o600 if name.endswith(".key") else 0o644)


def certificate_sha256(pem_file):
    """SHA-256 of the certificate's DER bytes as 64 lower-case hex digits."""
    with open(pem_file) as pem:
        der = ssl.PEM_cert_to_DER_cert(pem.read())
    return hashlib.sha256(der).hexdigest()


class Simulator:
    """Runs this simulator as a child process (for Python tests and the demo).

        with Simulator(["/vdesk/hangup.php3=200"], https=(cert, key)) as gateway:
            ... gateway.http_port, gateway.https_port ...
            gateway.requests()   # request heads (bytes), in arrival order
            gateway.events()     # event lines
    """

    def __init__(self, answers, https=None):
        import tempfile
        self.record = tempfile.mkdtemp(prefix="trelk-gateway-")
        args = [sys.executable, os.path.abspath(__file__), "--http", "0", "--record", self.record]
        if https:
            args += ["--https", "0", "--cert", https[0], "--key", https[1]]
        for answer in answers:
            args += ["--answer", answer]
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.http_port = self.https_port = None
        for line in self.process.stdout:
            words = line.split()
            if words == ["ready"]:
                break
            setattr(self, words[0] + "_port", int(words[1]))
        if self.http_port is None:
            self.close()
            raise RuntimeError("the gateway simulator did not start")

    def requests(self):
        heads = []
        while True:
            path = os.path.join(self.record, "%04d.req" % (len(heads) + 1))
            if not os.path.exists(path):
                return heads
            with open(path, "rb") as head:
                heads.append(head.read())

    def request_times(self):
        """Arrival time (the record's modification time) of each request."""
        return [os.stat(os.path.join(self.record, "%04d.req" % n)).st_mtime
                for n in range(1, len(self.requests()) + 1)]

    def events(self):
        try:
            with open(os.path.join(self.record, "events")) as events:
                return events.read().splitlines()
        except FileNotFoundError:
            return []

    def close(self):
        import shutil
        if self.process.poll() is None:
            self.process.stdin.close()
            self.process.wait(10)
        self.process.stdout.close()
        shutil.rmtree(self.record, True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def listen(port):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(16)
    return server


def accept_loop(server, scheme, context, script, recorder):
    while True:
        try:
            raw, _ = server.accept()
        except OSError:
            return
        threading.Thread(target=serve_connection, args=(raw, scheme, context, script, recorder),
                         daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--http", type=int, metavar="PORT", help="serve plain HTTP (0: any port)")
    parser.add_argument("--https", type=int, metavar="PORT", help="serve HTTPS (0: any port)")
    parser.add_argument("--cert", help="PEM server certificate chain for HTTPS")
    parser.add_argument("--key", help="PEM private key for HTTPS")
    parser.add_argument("--record", help="folder that receives the requests")
    parser.add_argument("--make-certificates", metavar="DIR",
                        help="only make a test CA and server certificates in DIR (see make_certificates)")
    parser.add_argument("--answer", action="append", default=[], metavar="PREFIX=ITEMS")
    args = parser.parse_args()
    if args.make_certificates:
        make_certificates(args.make_certificates)
        return
    if not args.record:
        parser.error("--record is required")
    if args.http is None and args.https is None:
        parser.error("give --http, --https or both")
    if args.https is not None and not (args.cert and args.key):
        parser.error("--https needs --cert and --key")

    script = Script(args.answer)
    recorder = Recorder(args.record)
    listeners = []
    if args.http is not None:
        listeners.append(("http", listen(args.http), None))
    if args.https is not None:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        listeners.append(("https", listen(args.https), context))
    for scheme, server, context in listeners:
        PORTS[scheme] = server.getsockname()[1]
        print(scheme, PORTS[scheme])
        threading.Thread(target=accept_loop, args=(server, scheme, context, script, recorder), daemon=True).start()
    print("ready", flush=True)
    # Ends when the parent closes our standard input (or terminates us).
    sys.stdin.read()


if __name__ == "__main__":
    main()
