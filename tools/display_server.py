#!/usr/bin/env python3
"""A display of the caller's own for the tests and the demos: an X server (Xvfb) or a Wayland
compositor (a headless Weston). Either is handed over only once it has answered a request of
its own protocol (one round trip), not when it has merely said its name or made its socket: a
program started on it at once then finds it serving, however busy the machine. What the server
says goes to a file, which a failure's message quotes with whether the server still runs.

    x = XServer()                        # Xvfb, DISPLAY=x.display
    ...; x.describe(); x.close()
    display_server.py wayland COMMAND [ARGUMENT...]   # COMMAND as a Qt client of a Weston of its own

The server runs under scripts/run-until-closed on a pipe that this object holds: should the
caller die without close() (SIGKILL, ctest's time limit), the kernel closes the pipe and the
server ends all the same. Its folder (the output, a compositor's socket) is a ScratchFolder.
A server that ends or stays silent before it serves raises DisplayNotServing, whose message
says which and what the server said.
"""

import os
import socket
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from scratch_folder import ScratchFolder  # noqa: E402

RUN_UNTIL_CLOSED = os.path.join(HERE, "..", "scripts", "run-until-closed")
# How long a server may take to answer its first request. A start on a machine with a busy
# loop on every core takes a few seconds; one that has not answered in this long never will.
SERVING_WITHIN = 120
# The pause between attempts to connect while the server has not made its socket yet.
RETRY_SECONDS = 0.05
# How much of the server's output a failure's message quotes (its end).
QUOTED_OUTPUT = 3000


class DisplayNotServing(RuntimeError):
    pass


def read_exactly(connection, size):
    data = b""
    while len(data) < size:
        more = connection.recv(size - len(data))
        if not more:
            raise ConnectionError("the server closed the connection")
        data += more
    return data


def x_round_trip(connection):
    """The X11 connection set-up (no authorisation, as Xvfb without -auth takes it), then
    GetInputFocus, whose reply is the server's answer to a request of this client's."""
    connection.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0))
    status, reason_length, _, _, words = struct.unpack("<BBHHH", read_exactly(connection, 8))
    setup = read_exactly(connection, 4 * words)
    if status != 1:
        raise ConnectionError("the server refused the connection: %r" % setup[:reason_length])
    connection.sendall(struct.pack("<BxH", 43, 1))
    if read_exactly(connection, 32)[0] != 1:
        raise ConnectionError("the server answered GetInputFocus with an error")


def wayland_round_trip(connection):
    """wl_display.sync with a new callback (object 2), until the callback's done event; the
    compositor's error event on the way fails it."""
    connection.sendall(struct.pack("=III", 1, 12 << 16, 2))
    while True:
        sender, size_and_opcode = struct.unpack("=II", read_exactly(connection, 8))
        body = read_exactly(connection, (size_and_opcode >> 16) - 8)
        if sender == 2:
            return
        if sender == 1 and size_and_opcode & 0xFFFF == 0:
            raise ConnectionError("the compositor answered with an error: %r" % body)


class DisplayServer:
    """A display server process of the caller's own (the subclasses say which), serving once
    the subclass's constructor returns. Not synchronised: one thread uses it."""

    NAME = ""

    def __init__(self, argv, folder_prefix, stdout=None, env=None):
        """argv runs with env(folder) as its environment (None: this process's), its standard
        error and output to the folder's file "output" (stdout: its standard output instead)."""
        self.folder = ScratchFolder(folder_prefix)
        self.output_path = os.path.join(self.folder.path, "output")
        try:
            with open(self.output_path, "wb") as output:
                self.process = subprocess.Popen([RUN_UNTIL_CLOSED] + argv, stdin=subprocess.PIPE,
                                                stdout=output if stdout is None else stdout, stderr=output,
                                                env=env(self.folder.path) if env else None)
        except BaseException:
            self.folder.close()
            raise

    def close(self):
        """Ends the server (run-until-closed ends it once its pipe is closed) and removes its
        folder. Again, nothing."""
        if not self.process.stdin.closed:
            self.process.stdin.close()
        self.process.wait()
        if self.process.stdout:
            self.process.stdout.close()
        self.folder.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def describe(self):
        """Whether the server still runs, and the end of what it said: for a failure's message."""
        status = self.process.poll()
        state = "still runs" if status is None else "ended with status %d" % status
        try:
            with open(self.output_path, "rb") as f:
                f.seek(0, os.SEEK_END)
                f.seek(max(0, f.tell() - QUOTED_OUTPUT))
                said = f.read().decode(errors="replace")
        except OSError as e:
            said = "(its output is gone: %s)" % e
        return "%s %s; it said: %r" % (self.NAME, state, said)

    def _fail(self, why):
        message = "%s: %s" % (why, self.describe())
        self.close()
        raise DisplayNotServing(message)

    def _wait_until_serving(self, address, round_trip, within):
        """One round trip on a connection to address, tried again while the server has not
        made its socket; raises DisplayNotServing (and closes) when the server ends first, or
        has not answered within the limit."""
        deadline = time.monotonic() + within
        while True:
            if self.process.poll() is not None:
                self._fail("the display server ended before it served")
            left = deadline - time.monotonic()
            if left <= 0:
                self._fail("the display server did not serve within %g s" % within)
            try:
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
                    connection.settimeout(left)
                    connection.connect(address)
                    round_trip(connection)
                return
            except (FileNotFoundError, ConnectionRefusedError):
                time.sleep(RETRY_SECONDS)
            except OSError as e:
                self._fail("the display server did not answer (%s)" % (str(e) or type(e).__name__))


class XServer(DisplayServer):
    """A new Xvfb; display is its DISPLAY (":N"). It picks a free display number itself
    (-displayfd), so parallel runs never meet on one. Its clients reach it through its abstract
    socket alone: a socket in the file system would need /tmp/.X11-unix, which it would make and
    leave. It never resets: Xvfb rebuilds itself whenever its last client leaves (this object's
    round trip is such a client, and so is each xdotool a test runs before its program's window
    shows), and a program that connects meanwhile waits through the rebuilding."""

    NAME = "Xvfb"

    def __init__(self, within=SERVING_WITHIN):
        super().__init__(["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-nolisten", "unix", "-noreset"],
                         "trelk-xvfb-", stdout=subprocess.PIPE)
        number = self.process.stdout.readline().strip().decode(errors="replace")
        if not number.isdigit():
            # Its standard output closes with run-until-closed, which is ending.
            self.process.wait()
            self._fail("the X server named no display")
        self.display = ":" + number
        self._wait_until_serving("\0/tmp/.X11-unix/X" + number, x_round_trip, within)

    def describe(self):
        return "(display %s) %s" % (getattr(self, "display", "none"), super().describe())

    def environment(self):
        # libxkbcommon-x11 (the X keyboard map) hands strndup a buffer without a terminator,
        # which strndup allows; AddressSanitizer's strict string checks take it for an overflow.
        sanitizer = os.environ.get("ASAN_OPTIONS", "")
        return {"DISPLAY": self.display, "QT_QPA_PLATFORM": "xcb",
                "ASAN_OPTIONS": sanitizer + ":strict_string_checks=0" if sanitizer else "strict_string_checks=0"}


class WaylandCompositor(DisplayServer):
    """A new headless Weston with its socket in its folder, which is its runtime folder;
    environment() is what its Qt clients need."""

    NAME = "Weston"
    SOCKET = "trelk-test"

    def __init__(self, within=SERVING_WITHIN):
        super().__init__(["weston", "--backend=headless-backend.so", "--shell=kiosk-shell.so",
                          "--socket=" + self.SOCKET, "--idle-time=0"], "trelk-weston.",
                         env=lambda folder: dict(without_display(os.environ), XDG_RUNTIME_DIR=folder))
        self._wait_until_serving(os.path.join(self.folder.path, self.SOCKET), wayland_round_trip, within)

    def environment(self):
        return {"XDG_RUNTIME_DIR": self.folder.path, "WAYLAND_DISPLAY": self.SOCKET, "QT_QPA_PLATFORM": "wayland"}


def without_display(env):
    return {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}


SERVERS = {"x": XServer, "wayland": WaylandCompositor}


def main(argv):
    """display_server.py x|wayland COMMAND [ARGUMENT...]: runs COMMAND as a Qt client of a
    display server of its own, an Xvfb (DISPLAY, QT_QPA_PLATFORM=xcb) or a headless Weston (its
    runtime folder, QT_QPA_PLATFORM=wayland), with no other display in its environment; the
    server ends after it. The exit status is COMMAND's (128 + N when signal N ended it). Says
    nothing of its own but why the server did not serve."""
    if len(argv) < 3 or argv[1] not in SERVERS:
        sys.exit(main.__doc__)
    try:
        server = SERVERS[argv[1]]()
    except DisplayNotServing as e:
        print("display_server: %s" % e, file=sys.stderr)
        return 1
    with server:
        status = subprocess.run(argv[2:], env=dict(without_display(os.environ), **server.environment())).returncode
    return 128 - status if status < 0 else status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
