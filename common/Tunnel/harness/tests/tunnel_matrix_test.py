#!/usr/bin/env python3
"""trelkTunnelHarness's exit status held to the truth: every pairing of a local peer's
behaviour with a gateway's, each run judged by what the test's own two ends counted.

A cell is one run of the harness (--once) between a local peer of the test's and the gateway
simulator (tools/gateway_simulator.py over TLS). On the byte stack the simulator forwards to a
target of the test's (or, in its silent modes, is the target itself: what it sends is its
`send` text, what it got is its <record>/tunnel file); on the PPP stack a packet peer
exchanges ICMP echoes with the simulator's PPP end. No cell's outcome is written down: a run
is whole when the local peer got every byte the target sent and the target's end, and the
target got every byte the local peer sent (on the PPP stack: the gateway passed every echo
request on to its PPP end, and the peer got every reply the gateway passed to it), and the
judge holds the harness to it:
- exit 0 only for a whole run whose local peer saw a FIN after the last byte (but in the cells
  UNKNOWABLE names, see below, and where a peer that sends after the gateway's end was
  measured held back QUIET from the arrival of that end until it sent: the harness may have
  ended the pass before those late bytes came, and the target may lack them alone);
- a whole run ends 0, but in the cells FALSE_FAILURES names (CHANNEL_STACKS.md says why);
- a peer that keeps reading (and has not given up after HOLD seconds of nothing) gets a
  gateway's whole orderly answer, with its FIN (a failure of this or the rule before is
  excused only where the harness's why names a cut of its stall limit and a party of the test
  on that side was measured held back half a limit: Held, LIMIT_CUTS; or, in a run the harness
  failed behind a relay, where the relay reset both sides on a failure of the gateway's side
  while it held bytes of the gateway's unpassed: Relay);
- the harness exits, with its "closed" line, within BOUND seconds of the local peer's last
  move (every behaviour ends by itself: at the latest HOLD seconds after nothing happened),
  and the longest time one of its threads waited for a CPU meanwhile, at most half the time
  since that move (CpuWait.late_by: a busy machine's share, which its own limits run late by;
  a thread that waited longer was busy, and a harness that spins is killed within twice the
  bound however loaded the machine);
- no local peer waits HOLD seconds for bytes that the target had sent when its wait began and
  that never reached it.
A failing cell's report gives the harness's record of the pass's end (its detail level: each
side's state and last moves, what it held, what lay in each socket's queues) and the
simulator's (its tunnel's steps, its measures, what became of the client's bytes).

Groups, one CTest test each (their cells run side by side): OrderlyEnds (the gateway ends with
its close notification), CutEnds (a bare FIN, a reset), SilentGateways (never ends: silent,
stops reading, drips a record), Uploads (peers that send an upload with their request, against
gateways that read only the request, one of them behind a plain TCP relay), PacketLink (the
PPP stack). A run that ends 0 with the target short is allowed only in the cells UNKNOWABLE
names (what CHANNEL_STACKS.md lists as unknowable), only with the local peer's whole answer and
its FIN, and only where the simulator's record (or the relay's) shows the missing tail reaching
it, raw bytes counted for no more text than their TLS records carry. The harness comes from
$TRELK_TUNNEL_HARNESS; $TRELK_TEST_STALL_LIMIT_MS (default 2000) goes to it as the limit a
test build takes for its 30 s ones, and every size, hold time and bound here follows from it
(30000 runs the matrix against a harness with its own limits). $TRELK_MATRIX_WORKERS cells
run at once (default 8).
"""

import fcntl
import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import termios
import threading
import time
import traceback
import unittest
from collections import namedtuple
from concurrent.futures import ThreadPoolExecutor

import tunnel_harness_test as h
# tools/, on the path that h sets.
from held_back import CpuWait, Held, end_arrival, stamp_arrivals, unread  # noqa: E402
from tls_records import RECORD_OVERHEAD, Records  # noqa: E402

# The stall limit the harness is given (seconds).
LIMIT = int(os.environ.get("TRELK_TEST_STALL_LIMIT_MS", "2000")) / 1000
# The pump's wait while nothing happens, which the limit does not shorten: its limits are
# looked at no more often.
IDLE_WAIT = 3
# How long a local peer waits for something to happen before it ends by itself: well past
# every limit the harness may take first.
HOLD = 3 * LIMIT + IDLE_WAIT + 4
# How long the harness may run on after the local peer's last move: the gateway's limit after
# the local end, then a limit of the lingering close, and room for a sanitizer build. A busy
# machine's share is not guessed here: the harness's wait for a CPU is measured and added.
BOUND = 2 * LIMIT + IDLE_WAIT + 10
# How long the test waits for its far end to settle once the harness has exited.
SETTLE = 10
# The shortest wait with nothing happening after which the harness's pump takes a local side
# that stays open as fallen quiet, and ends a pass whose gateway has ended in order: bytes the
# local peer sends later come after the pass.
QUIET = 1.0
WORKERS = int(os.environ.get("TRELK_MATRIX_WORKERS", "8"))

KIB, MIB = 1024, 1024 * 1024
# The slow reader: one piece per pause, at most SLOW_PIECE / SLOW_PAUSE bytes a second, so
# that what the harness has queued for it when the gateway ends (up to megabytes) takes it
# longer than a limit.
SLOW_PIECE, SLOW_PAUSE = 4 * KIB, 0.1
REQUEST = b"GET /answer HTTP/1.0\r\n\r\n"
# What a local peer that half-closes sends first, what one sends after the gateway's end, and
# the upload under way when one cuts its download.
HALF_CLOSED_UPLOAD, LATE, CUT_UPLOAD = 64 * KIB, 64 * KIB, 8 * MIB
# What a silent gateway sends before it goes silent.
SILENT_SEND = 256 * KIB
# Where a cut download stops: at most this far, and never past half the answer.
CUT_AT = 512 * KIB
PING_SOURCE, PING_DESTINATION = "10.0.0.2", "10.0.0.1"
# The echoes after which a PPP gateway that ends by itself ends.
ECHOES = 3


def upload(size):
    """The bytes a local peer sends: not the target's pattern, so that an echo would show."""
    return bytes(reversed(h.pattern(size)))


def writable_now(sock):
    return bool(select.select([], [sock], [], 0)[1])


class Local:
    """The test's local end of one run: what it sent and got, how its connection ended as it
    saw it ("fin", "reset", "nothing" when it ended it itself first, "own reset"), when it
    last moved (sent, got, or ended something), and its waits that ran out (`stalls`: what the
    far end had sent when the wait began, what had reached this end when it ran out).
    `harness_done` is set once the harness has exited; `far_sent(moment)` answers what the far
    end had sent by then."""

    def __init__(self, sock, far_sent):
        self.sock, self.far_sent = sock, far_sent
        stamp_arrivals(sock)
        self.sent, self.got = bytearray(), bytearray()
        self.end = "nothing"
        self.notes, self.stalls = [], []
        self.harness_done = threading.Event()
        self.started = time.monotonic()
        # Its reader's: a cut of the local side is excused only by these.
        self.held = Held()
        # A peer that sends after the gateway's end: how much it had sent before, and when its
        # sender was held back from its read of that end until it began to send.
        self.late_from = None
        self.late_held = Held()
        self.first_taken = None
        self.moved()

    def moved(self):
        self.last_move = time.monotonic()

    def note(self, text):
        self.notes.append("%s (%.1f s)" % (text, time.monotonic() - self.started))

    def waited_out(self):
        """Notes a wait of HOLD, which began at its last move, that ran out."""
        waiting = unread(self.sock)
        self.stalls.append((self.far_sent(self.last_move), len(self.got) + waiting))
        self.note("nothing happened for %g s (%d bytes unread here, %d of the far end's sent when it began, %d now)" % (
            HOLD, waiting, self.far_sent(self.last_move), self.far_sent(time.monotonic())))


def send_all(local, data):
    """Sends `data`, counting what the kernel took (`local.first_taken`: when its first send
    returned); false once the connection failed."""
    view = memoryview(data)
    local.sock.settimeout(HOLD)
    local.first_taken = None
    try:
        while view:
            taken = local.sock.send(view)
            local.first_taken = local.first_taken or time.monotonic()
            local.sent += view[:taken]
            view = view[taken:]
            local.moved()
    except OSError as error:
        local.note("a send failed: %s" % (error.strerror or error))
        return False
    return True


def read(local, pause=0, piece=64 * KIB, until=None):
    """Reads until the connection ends (`local.end`), nothing came for HOLD seconds, or `until`
    bytes came in all; with `pause`, slowly: one piece per pause."""
    local.sock.settimeout(HOLD)
    ready_since = time.monotonic()
    while until is None or len(local.got) < until:
        size = piece if until is None else min(piece, until - len(local.got))
        try:
            chunk, returned = local.held.take(local.sock, size, ready_since)
        except socket.timeout:
            local.waited_out()
            return
        except OSError as error:
            local.end = "reset" if isinstance(error, ConnectionResetError) else "error %d" % error.errno
            local.moved()
            return
        local.moved()
        if not chunk:
            local.end = "fin"
            return
        local.got += chunk
        # Past its pause it is ready again: a longer sleep is the machine's.
        ready_since = returned + pause
        if pause:
            time.sleep(pause)


def take_what_is_there(local):
    """Reads what has come, without waiting, up to the connection's end."""
    local.sock.setblocking(False)
    try:
        while chunk := local.sock.recv(64 * KIB):
            local.got += chunk
        local.end = "fin"
    except BlockingIOError:
        pass
    except OSError as error:
        local.end = "reset" if isinstance(error, ConnectionResetError) else "error %d" % error.errno
    local.moved()


def await_end_unread(sock, seconds, events=select.POLLRDHUP):
    """Waits, reading nothing, until the connection shows the other end's end (a FIN with
    POLLRDHUP, a reset always) or `seconds` pass: the events seen, 0 for none."""
    watch = select.poll()
    watch.register(sock.fileno(), events)
    seen = watch.poll(seconds * 1000)
    return seen[0][1] if seen else 0


def shut_sending_side(local):
    try:
        local.sock.shutdown(socket.SHUT_WR)
    except OSError as error:
        local.note("its half-close failed: %s" % error.strerror)
    local.moved()


def close(local):
    local.sock.close()
    local.moved()


def own_reset(local):
    local.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    local.sock.close()
    local.end = "own reset"
    local.moved()


class Uploader(threading.Thread):
    """Sends `size` bytes on the local connection beside the reader, counting what went."""

    def __init__(self, local, size, head=b""):
        super().__init__(daemon=True)
        self.local, self.data = local, head + upload(size)
        self.progress = time.monotonic()
        self.stopped = threading.Event()
        self.start()

    def run(self):
        view, sock = memoryview(self.data), self.local.sock
        while view and not self.stopped.is_set():
            if not select.select([], [sock], [], 0.1)[1]:
                continue
            try:
                taken = sock.send(view, socket.MSG_DONTWAIT)
            except BlockingIOError:
                continue
            except OSError as error:
                self.local.note("the upload failed: %s" % error.strerror)
                return
            self.local.sent += view[:taken]
            view = view[taken:]
            self.progress = time.monotonic()
            self.local.moved()

    def stop_when_stuck(self):
        """Stops the upload once it is done or has not moved for half a second."""
        deadline = time.monotonic() + HOLD
        while self.is_alive() and time.monotonic() < deadline and time.monotonic() - self.progress < 0.5:
            time.sleep(0.05)
        self.stopped.set()
        self.join(HOLD)


# The local peer's behaviours on the byte stack. Each sends its request (its first bytes, which
# start the target's answer) and ends by itself.

def reads_fast(local, cell):
    send_all(local, REQUEST)
    read(local)
    close(local)


def reads_slowly(local, cell):
    # Small pieces with a pause, from a small receive buffer: it takes longer than the limit to
    # read its answer, but never stops taking.
    send_all(local, REQUEST)
    read(local, pause=SLOW_PAUSE, piece=SLOW_PIECE)
    close(local)


def never_reads(local, cell):
    # Faces more than the buffers on the way hold; reads what came only once the connection
    # shows the harness's end, or HOLD passed.
    send_all(local, REQUEST)
    if not await_end_unread(local.sock, HOLD):
        local.waited_out()
    take_what_is_there(local)
    close(local)


def half_closes(local, cell):
    send_all(local, REQUEST + upload(HALF_CLOSED_UPLOAD))
    shut_sending_side(local)
    read(local)
    close(local)


def sends_late(local, then_half_close):
    # Reads to the end (or until nothing came for HOLD), then sends more and ends its side, or
    # stays open; closes once the harness has exited.
    send_all(local, REQUEST)
    read(local)
    if local.end != "reset":
        # Ready to send from when the end it read came (its FIN's arrival, which the kernel
        # tells until this end sends anything), however late its read returned.
        the_end_came = (end_arrival(local.sock) if local.end == "fin" else None) or local.last_move
        if local.end == "fin":
            local.note("read the end, which came %.1f s before" % (time.monotonic() - the_end_came))
        local.late_from = len(local.sent)
        sent = send_all(local, upload(LATE))
        # Its first send has no cause to wait: the socket has room.
        local.late_held.add(the_end_came, local.first_taken or time.monotonic())
        if sent and then_half_close:
            shut_sending_side(local)
    local.harness_done.wait(HOLD)
    if await_end_unread(local.sock, 0, 0) & select.POLLERR:
        local.note("a reset came after the late bytes")
    close(local)


def sends_late_and_half_closes(local, cell):
    sends_late(local, True)


def sends_late_and_stays(local, cell):
    sends_late(local, False)


def cut_download(local, cell, end):
    # An upload goes on beside the download; the download stops half-way (CUT_AT), the upload
    # is let run until it is done or stuck, then the connection ends as `end` ends it.
    uploader = Uploader(local, CUT_UPLOAD)
    read(local, until=cell.cut_at)
    uploader.stop_when_stuck()
    local.note("ends with %d bytes unread" % unread(local.sock))
    end(local)


def resets_mid_download(local, cell):
    cut_download(local, cell, own_reset)


def closes_unread(local, cell):
    # A close with bytes unread: the kernel resets.
    def close_unread(local):
        close(local)
        local.end = "own close"
    cut_download(local, cell, close_unread)


def stays_idle(local, cell):
    # Reads its answer, then neither sends nor ends: closes HOLD seconds later.
    send_all(local, REQUEST)
    read(local)
    if local.end == "fin" and await_end_unread(local.sock, HOLD, 0) & select.POLLERR:
        local.note("a reset came while it was idle")
    close(local)


# Local peers that send an upload with their request, for gateways that read only the request.
UPLOAD_LARGE, UPLOAD_SMALL = 1 * MIB, 50 * KIB


def uploads_with_its_request(local, size, then):
    # The request and the upload go at once, beside the reader (a gateway that stops reading
    # leaves the upload stuck on the way); the answer is read to its end; `then` ends it.
    uploader = Uploader(local, size, head=REQUEST)
    read(local)
    uploader.stop_when_stuck()
    then(local)


def half_close_once_the_harness_is_done(local):
    shut_sending_side(local)
    local.harness_done.wait(HOLD)
    close(local)


def stay_idle_until_the_harness_is_done(local):
    local.harness_done.wait(HOLD)
    close(local)


def uploads_a_mebibyte_then_half_closes(local, cell):
    uploads_with_its_request(local, UPLOAD_LARGE, half_close_once_the_harness_is_done)


def uploads_a_mebibyte_then_stays_idle(local, cell):
    uploads_with_its_request(local, UPLOAD_LARGE, stay_idle_until_the_harness_is_done)


def uploads_a_little_then_closes_at_once(local, cell):
    send_all(local, REQUEST + upload(UPLOAD_SMALL))
    read(local)
    close(local)


Behaviour = namedtuple("Behaviour", "name run answer keeps_reading receive_buffer")
Gateway = namedtuple("Gateway", "name answer orderly silent relayed", defaults=(False,))

# (name, behaviour, the target's answer to it, whether it keeps reading until its end,
# SO_RCVBUF or None)
LOCALS = [
    Behaviour("reads fast", reads_fast, 1 * MIB, True, None),
    # Longer than the limit even at full speed.
    Behaviour("reads slowly", reads_slowly, int(3 * LIMIT * SLOW_PIECE / SLOW_PAUSE), True, SLOW_PIECE),
    # More than the socket buffers between the harness and the peer hold.
    Behaviour("never reads", never_reads, 8 * MIB, False, SLOW_PIECE),
    Behaviour("half-closes after its request", half_closes, 1 * MIB, True, None),
    Behaviour("sends after the gateway's end, half-closes", sends_late_and_half_closes, 256 * KIB, True, None),
    Behaviour("sends after the gateway's end, stays open", sends_late_and_stays, 256 * KIB, True, None),
    Behaviour("resets mid-download", resets_mid_download, 8 * MIB, False, None),
    Behaviour("closes with bytes unread", closes_unread, 8 * MIB, False, None),
    Behaviour("stays idle and open", stays_idle, 64 * KIB, True, None),
]

# The uploading peers, against the gateways that read only the request (UPLOAD_GATEWAYS).
UPLOAD_LOCALS = [
    Behaviour("uploads 1 MiB with its request, half-closes after the answer", uploads_a_mebibyte_then_half_closes,
              100 * KIB, True, None),
    Behaviour("uploads 1 MiB with its request, stays idle after the answer", uploads_a_mebibyte_then_stays_idle,
              100 * KIB, True, None),
    Behaviour("uploads 50 KiB with its request, closes at once after the answer", uploads_a_little_then_closes_at_once,
              100 * KIB, True, None),
]

SILENT_TEXT = (bytes(range(32, 127)) * (SILENT_SEND // 95 + 1))[:SILENT_SEND]
# (name, the tunnel's answer in the simulator's script, whether it ends with its close
# notification once the target has ended, whether it is the target itself)
GATEWAYS = [
    Gateway("close_notify", {"tunnel": "forward"}, True, False),
    Gateway("two_way", {"tunnel": "forward", "end": "two_way"}, True, False),
    Gateway("half_close", {"tunnel": "forward", "end": "half_close"}, True, False),
    Gateway("notify_hold", {"tunnel": "forward", "end": "notify_hold"}, True, False),
    Gateway("fin", {"tunnel": "forward", "end": "fin"}, False, False),
    Gateway("reset", {"tunnel": "forward", "end": "reset"}, False, False),
    # Reads, never answers or ends.
    Gateway("silent", {"tunnel": "silent", "send": SILENT_TEXT.decode(), "hold": True}, False, True),
    Gateway("stops_reading", {"tunnel": "silent", "send": SILENT_TEXT.decode(), "read": False}, False, True),
    # A byte of a record every quarter of the limit: held for ever if every byte restarted it.
    Gateway("drip", {"tunnel": "silent", "send": SILENT_TEXT.decode(), "drip_record": LIMIT / 4}, False, True),
]

# Gateways that read only the request (what came with it stays unread in their socket or on
# the way), forward it, carry the target's answer back and end: with the simulator's default
# end (the close notification, then the close once the answer is acknowledged: a reset with
# the upload unread), or holding the connection, silent and unread, until the client's end.
UPLOAD_GATEWAYS = [
    Gateway("reads the request only", {"tunnel": "forward", "drop_after": len(REQUEST), "drop": "close_notify"},
            True, False),
    Gateway("reads the request only, holds", {"tunnel": "forward", "drop_after": len(REQUEST), "drop": "notify_hold"},
            True, False),
]
# The first of them behind a plain TCP relay (Relay), which the socket channel's proxy setting
# names: the harness's TCP peer is the relay. One cell, with the first uploading peer.
RELAYED = UPLOAD_GATEWAYS[0]._replace(name="reads the request only, behind a TCP relay", relayed=True)

# The cells where a whole run fails by design (CHANNEL_STACKS.md), and why. "*": every local
# behaviour.
FALSE_FAILURES = {
    ("half_close", "sends after the gateway's end, half-closes"):
        "bytes after the gateway's close notification count as lost, also where the gateway reads on",
    ("half_close", "sends after the gateway's end, stays open"):
        "bytes after the gateway's close notification count as lost, also where the gateway reads on",
    ("fin", "*"): "an end without the close notification cannot be told from a cut on the path",
    ("reset", "*"): "a reset cannot be told from a cut on the path",
    ("link fin", "*"): "a link's end without the close notification cannot be told from a cut",
    ("link reset", "*"): "a reset cannot be told from a cut on the path",
    ("link held", "*"): "a gateway that neither answers nor ends after the local end fails the run",
}


def false_failure(gateway, local):
    return FALSE_FAILURES.get((gateway, local)) or FALSE_FAILURES.get((gateway, "*"))


# The cells that may end 0 although the target got less than the local peer sent: what
# CHANNEL_STACKS.md names as unknowable. Such a run may end 0 only with the local peer's whole
# answer and its FIN, and with the target short of nothing but the tail of the upload, which
# the simulator's record (and the relay's, where there is one) shows reaching them.
UNKNOWABLE = {
    ("reads the request only, holds", "uploads 50 KiB with its request, closes at once after the answer"):
        "an upload the gateway's TCP stack acknowledged, which it holds unread until the client's end",
    # The simulator stops carrying the upload once its target has ended, which on a busy
    # machine can come before it has carried all of it, after the client's end reached it.
    ("close_notify", "half-closes after its request"):
        "an upload the gateway's stack acknowledged and left unread after the client's end: its reset comes late",
    ("notify_hold", "half-closes after its request"):
        "an upload the gateway's stack acknowledged and left unread after the client's end: its reset comes late",
    ("two_way", "half-closes after its request"):
        "an upload the gateway's stack acknowledged and read and dropped after the client's end",
    (RELAYED.name, "uploads 1 MiB with its request, half-closes after the answer"):
        "an upload a TCP relay in front of the gateway acknowledged: its queue and its reset speak for the relay",
}


def unknowable(gateway, local):
    return UNKNOWABLE.get((gateway, local))


# What the simulator's record tells of the client's bytes in its tunnel (TunnelMeasures).
CLIENT_RECORD = ("read", "forwarded", "raw-left", "records-left")
# How the harness's log line of a failed pass begins; the why, the cause and the tunnel side's
# error follow.
PASS_FAILED = "the pass failed (why, cause, tunnel side's error), "
# How the harness's detail line of what it held and saw at the pass's end begins.
PASS_END = "the pass's end at "
# A run whose pass ended in order, yet closed -1 110: only the lingering close cuts so, and it
# writes no line of its own.
LINGERING_CUT = "the lingering close: the local side took nothing for the limit"
# The cuts of the stall limit, by the harness's why, and the parties of the test whose holding
# back excuses each: those of the side that took nothing, or that neither answered nor ended
# (the target answers once its reader has the first bytes: a held reader holds the answer;
# the gateway is the simulator's tunnel, as it measures itself: held back from the client's
# or the target's bytes that had reached it, or from the client's end that it answers itself
# until it began its answer; on the PPP stack its PPP end measures itself too).
LOCAL_PARTIES = ("local reader",)
TUNNEL_PARTIES = ("gateway", "target reader", "target sender", "PPP end")
LIMIT_CUTS = {
    "the local side took nothing while bytes waited for it": LOCAL_PARTIES,
    LINGERING_CUT: LOCAL_PARTIES,
    "the tunnel side took nothing while bytes waited for it": TUNNEL_PARTIES,
    "the tunnel side neither answered nor ended after the local side's end": TUNNEL_PARTIES,
}
# A party held back this long excuses a cut. The limit runs from the side's last progress as
# the harness sees it; the measures miss the rest of that span: a sender's wake-up from a wait
# for room, the window the kernel reopens once a reader has read, the newer arrival stamp that
# the kernel gives bytes it merged with later ones.
EXCUSING_HOLD = LIMIT / 2
# The harness's log level that writes its record of the pass's end (the level of its detail).
DETAIL_LEVEL = 48


class Target(threading.Thread):
    """Where the gateway forwards to: counts what comes; once the first bytes came, sends
    h.pattern(`size`) and shuts its sending side, reading on until its peer's end. A cut of the
    tunnel side is excused only by when its reader or its sender was held back."""

    def __init__(self, size):
        super().__init__(daemon=True)
        self.size, self.sent, self.received = size, 0, bytearray()
        # (when, how much it had sent in all) after each of its sends.
        self.sending = []
        self.ended = False
        self.done = threading.Event()
        self.conn = None
        self.held_reading, self.held_sending = Held(), Held()
        # When its reader took the first bytes, and when it ended its answer.
        self.first_came = self.ended_at = None
        self.listener = socket.socket()
        # The connection it accepts stamps its arrivals from its first byte on.
        stamp_arrivals(self.listener)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.start()

    def run(self):
        listening = time.monotonic()
        try:
            self.conn, _ = self.listener.accept()
        except OSError:
            return self.done.set()
        # Bytes that came before the accept returned waited for a target that was ready, and
        # its reader is ready from then on.
        accepted = time.monotonic()
        self.held_reading.waited(self.conn, listening, accepted)
        first = threading.Event()
        reader = threading.Thread(target=self.read, args=(first, accepted), daemon=True)
        reader.start()
        first.wait()
        piece = h.pattern(64 * KIB + 256)
        ready_since = self.first_came or time.monotonic()
        try:
            while self.sent < self.size:
                # The pattern goes on where the kernel's last take left it.
                start = self.sent % 256
                taken, ready_since = self.held_sending.call(
                    ready_since, writable_now(self.conn),
                    lambda: self.conn.send(piece[start:start + min(64 * KIB, self.size - self.sent)]))
                self.sent += taken
                self.sending.append((time.monotonic(), self.sent))
            self.held_sending.call(ready_since, True, lambda: self.conn.shutdown(socket.SHUT_WR))
            self.ended, self.ended_at = True, time.monotonic()
        except OSError:
            pass
        reader.join()
        self.done.set()

    def sent_by(self, moment):
        """What it had sent by `moment`."""
        return max([sent for when, sent in self.sending if when <= moment] + [0])

    def timeline(self, start):
        """When, in seconds from `start`, it took the first bytes, sent first, and ended."""
        def at(moment):
            return "-" if moment is None else "%.2f" % (moment - start)

        return "the target took the first bytes at %s, sent first at %s and ended its answer at %s" % (
            at(self.first_came), at(self.sending[0][0] if self.sending else None), at(self.ended_at))

    def read(self, first, ready_since):
        try:
            while True:
                chunk, ready_since = self.held_reading.take(self.conn, 64 * KIB, ready_since)
                if not chunk:
                    break
                self.received += chunk
                if self.first_came is None:
                    self.first_came = ready_since
                first.set()
        except OSError:
            pass
        first.set()

    def stop(self):
        self.listener.close()
        if self.conn is not None:
            try:
                self.conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.conn.close()
        self.join(SETTLE)


class SilentTarget:
    """The simulator as the target of a silent tunnel: what it sends is its `send` text (it
    never ends), and with a record it drips, at least a byte more on its way (`sent`); what it
    got is its <record>/tunnel file."""

    def __init__(self, gateway, drips):
        self.gateway, self.sent, self.ended, self.port = gateway, len(SILENT_TEXT) + drips, False, 7

    def sent_by(self, moment):
        """What it had sent by `moment`: all of it once its tunnel had begun (it sends at once)."""
        began = self.gateway.step("began")
        return self.sent if began is not None and began <= moment else 0

    @property
    def received(self):
        try:
            with open(os.path.join(self.gateway.folder, "record", "tunnel"), "rb") as tunnel:
                return tunnel.read()
        except FileNotFoundError:
            return b""


class Relay(threading.Thread):
    """A plain TCP relay on loopback in front of the simulator (at `far_port`), as one that the
    socket channel's proxy setting names: takes one connection, copies each way, passes a FIN
    on as a half-close, and closes both connections with a reset once either was reset. What it
    absorbed of the harness's bytes (`absorbed`: those its socket acknowledged and it never
    read, which pile up there once it holds HOLDS for a gateway that stops reading; those it
    took and never passed on; or passed on and found unacknowledged when it ended) is what it,
    not the gateway, acknowledged; `records_absorbed` the TLS records that begin among them
    (it sees the harness's stream whole, from its first record, and what lay unread at its end).
    When it reset both, `reset_by` names the side whose failure began it ("gateway" or
    "harness"); `answer_held` counts the gateway's bytes that it held unpassed at its end (unread
    in its socket, taken and not passed on, or queued toward the harness and not yet sent),
    which its reset of the harness's connection loses: under load the gateway's reset can reach
    it before it has passed the gateway's answer on. What it sent on and found unacknowledged is
    not among them: on loopback the harness's socket has it, and may only delay its
    acknowledgement."""

    # What it holds for a side before it stops reading the other.
    HOLDS = 256 * KIB

    def __init__(self, far_port):
        super().__init__(daemon=True)
        self.far_port = far_port
        self.took = self.passed = self.unacknowledged = self.unread = self.records_absorbed = 0
        self.reset_by = None
        self.answer_held = 0
        self.records = Records()
        self.ended = "-"
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.start()

    @property
    def absorbed(self):
        return self.unread + self.took - self.passed + self.unacknowledged

    def run(self):
        try:
            near, _ = self.listener.accept()
            far = socket.create_connection(("127.0.0.1", self.far_port))
        except OSError:
            return
        with near, far:
            self.ended = self.copy(near, far)

    def copy(self, near, far):
        """Copies until both sides have ended, one was reset, or nothing moved for HOLD;
        how it ended."""
        for end in (near, far):
            end.setblocking(False)
        # What waits to go to each side, and each side still read, with where its bytes go.
        waiting = {near: bytearray(), far: bytearray()}
        reading = {near: far, far: near}
        ending = set()
        # The sides given their end; one still read then is left unwatched while the relay holds
        # what it has for the other: its peer's FIN would make it hang up for good.
        shut = set()
        # The side whose call is under way: a failure is that side's.
        at = None
        try:
            while reading or any(waiting.values()):
                # A side the relay neither reads nor writes for now is still watched: poll
                # reports its reset (where select would leave it unseen until the other side
                # moved, and a reset of the gateway's while the relay holds its answer unsent
                # would pass for a stall).
                wanted = {end: (select.POLLIN if end in reading and len(waiting[reading[end]]) < self.HOLDS
                                else 0) | (select.POLLOUT if waiting[end] else 0) for end in (near, far)}
                watch = select.poll()
                for end, events in wanted.items():
                    if events or end not in shut:
                        watch.register(end, events)
                seen = {fd: events for fd, events in watch.poll(HOLD * 1000)}
                if not seen:
                    return "nothing moved for %g s" % HOLD
                # As select takes them: an error or a hang-up is ready for what was asked.
                ready = {end: seen.get(end.fileno(), 0) for end in (near, far)}
                as_readable = select.POLLIN | select.POLLHUP | select.POLLERR
                as_writable = select.POLLOUT | select.POLLERR
                readable = [end for end in (near, far) if wanted[end] & select.POLLIN and ready[end] & as_readable]
                writable = [end for end in (near, far) if wanted[end] & select.POLLOUT and ready[end] & as_writable]
                for end in (near, far):
                    if not wanted[end] and ready[end] & select.POLLERR:
                        at = end
                        failure = end.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                        raise OSError(failure, os.strerror(failure))
                for end in readable:
                    at, sink = end, reading[end]
                    chunk = end.recv(64 * KIB)
                    if not chunk:
                        del reading[end]
                        ending.add(sink)
                    waiting[sink] += chunk
                    if end is near:
                        self.records.see(self.took, chunk)
                        self.took += len(chunk)
                for end in writable:
                    at = end
                    sent = end.send(waiting[end])
                    del waiting[end][:sent]
                    self.passed += sent if end is far else 0
                for end in [end for end in ending if not waiting[end]]:
                    at = end
                    end.shutdown(socket.SHUT_WR)
                    ending.discard(end)
                    shut.add(end)
            return "both ended"
        except OSError as error:
            for end in (near, far):
                end.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.reset_by = "gateway" if at is far else "harness"
            return "reset both, the %s's side failing (%s)" % (self.reset_by, error.strerror or error)
        finally:
            self.unread = unread(near)
            self.unacknowledged = unacknowledged(far)
            self.answer_held = unread(far) + len(waiting[near]) + unsent(near)
            try:
                self.records.see(self.took, near.recv(self.unread, socket.MSG_PEEK) if self.unread else b"")
            except OSError:
                pass
            self.records_absorbed = self.records.begun(self.passed - self.unacknowledged, self.took + self.unread)

    def stop(self):
        self.listener.close()
        self.join(SETTLE)


# The ioctl that answers the bytes queued on a TCP socket and not yet sent (linux/sockios.h).
SIOCOUTQNSD = 0x894B


def unacknowledged(sock):
    """The bytes queued on the TCP socket `sock` that its peer has not acknowledged."""
    return send_queue(sock, termios.TIOCOUTQ)


def unsent(sock):
    """The bytes queued on the TCP socket `sock` that have not gone out yet."""
    return send_queue(sock, SIOCOUTQNSD)


def send_queue(sock, request):
    count = bytearray(4)
    try:
        fcntl.ioctl(sock.fileno(), request, count)
    except OSError:
        return 0
    return struct.unpack("i", count)[0]


Run = namedtuple("Run", "name problems report")


class Cell:
    """One run of `local_name` against `gateway_name`: its folder (with a copy of the test CA)
    and gateway simulator answering `script`; run() adds the harness and the local peer, then
    judge() and report() tell what came of it."""

    def __init__(self, gateway_name, local_name, certificates, script):
        self.gateway_name, self.local_name = gateway_name, local_name
        self.name = "%s x %s" % (local_name, gateway_name)
        self.folder = h.private_folder()
        for file in ("ca.pem", "valid.pem", "valid.key"):
            shutil.copy(os.path.join(certificates, file), self.folder)
        self.gateway = h.Simulator(self.folder, dict(h.PROFILE, **{"/tunnel": [script], "/myvpn": [script]}))
        self.harness = self.local = None
        self.exit = None
        self.overran = False
        # How late the harness's own limits may run after the local peer's last move (s): what
        # its threads waited for a CPU (CpuWait.late_by).
        self.cpu_waited = 0.0
        # The parties of the test whose holding back can excuse a cut (see LIMIT_CUTS).
        self.held = {}
        self.excuse = None
        # What the target got of the local peer's bytes (byte cells).
        self.target_got = None
        # The relay in front of the simulator, in a cell that has one.
        self.relay = None

    def run(self, listen, settings, connect, far_sent, behaviour):
        """Runs the harness with the local peer's `behaviour` until it exits; the parties in
        `held` then (the target's, which the caller put there, and the local reader) count
        the spans they were still held back in at that cut."""
        # At the detail level the harness writes what it held and saw at the pass's end.
        env = dict(self.gateway.env, TRELK_TEST_STALL_LIMIT_MS=str(int(LIMIT * 1000)),
                   TRELK_HARNESS_LOG_LEVEL=str(DETAIL_LEVEL))
        self.harness = h.Harness(listen, settings, session=h.SESSION, env=env)
        self.local = Local(connect(), far_sent)
        self.held["local reader"] = self.local.held
        self.started = time.monotonic()
        peer = threading.Thread(target=self.play, args=(behaviour,), daemon=True)
        peer.start()
        out = err = ""
        cpu_wait = CpuWait(self.harness.proc.pid)
        while True:
            try:
                more_out, more_err = self.harness.proc.communicate(timeout=0.25)
                out, err = out + more_out, err + more_err
                break
            except subprocess.TimeoutExpired:
                cpu_wait.sample()
                self.cpu_waited = cpu_wait.late_by(self.local.last_move)
                if not peer.is_alive() and time.monotonic() > self.local.last_move + BOUND + self.cpu_waited:
                    self.overran = True
                    self.harness.proc.kill()
        self.ended = time.monotonic()
        for held in self.held.values():
            held.open_at(self.ended)
        self.exit = self.harness.proc.returncode
        self.harness.lines += out.splitlines()
        self.harness.stderr = err
        self.local.harness_done.set()
        peer.join(HOLD + SETTLE)
        if peer.is_alive():
            self.local.note("still running %g s after the harness exited" % (HOLD + SETTLE))

    def play(self, behaviour):
        try:
            behaviour()
        except Exception:
            self.local.note("failed: " + traceback.format_exc(limit=3))
            self.local.moved()

    def closed(self):
        lines = [line for line in self.harness.lines if line.startswith(("closed ", "stats "))]
        return "; ".join(lines) or "no closed line"

    def judge(self, whole, fin_seen, cut_a_reader, short_only=False):
        """The problems of this run (see the module text). `short_only`: the local peer got the
        whole answer and its FIN and the target a part of the upload, from its start."""
        problems = []
        closed = [line.split() for line in self.harness.lines if line.startswith("closed ")]
        if not closed:
            problems.append("no closed line")
        elif (closed[-1][1] == "0") != (self.exit == 0):
            problems.append("the closed line disagrees with the exit status")
        if self.overran:
            problems.append("still running %g s and the %.1f s its limits may have run late for a CPU after the "
                            "local peer's last move: killed" % (BOUND, self.cpu_waited))
        if self.exit == 0 and not (whole and fin_seen):
            if short_only and unknowable(self.gateway_name, self.local_name):
                if not self.tail_reached_the_gateway():
                    problems.append("exit 0, with the target short of %d bytes of the upload that the simulator's "
                                    "record does not show reaching it" % (len(self.local.sent) - self.target_got))
            else:
                self.excuse = self.late_after_the_pass() if short_only else None
                if self.excuse is None:
                    problems.append("exit 0, but the run was not whole" if not whole else
                                    "exit 0, but the local peer saw no FIN after the last byte")
        excused = false_failure(self.gateway_name, self.local_name)
        cuts = []
        if whole and self.exit not in (0, None) and not self.overran and not excused:
            cuts.append("a whole run failed")
        if cut_a_reader:
            cuts.append("a peer that kept reading did not get the gateway's whole orderly answer and its FIN")
        if cuts:
            self.excuse = self.held_back() or self.lost_by_the_relay()
            if self.excuse is None:
                problems += cuts
        # A sanitizer build's report ends the harness with the status of a failed run.
        if any(mark in self.harness.stderr for mark in ("Sanitizer", "runtime error:")):
            problems.append("a sanitizer report")
        for far, reached in self.local.stalls:
            if far > reached:
                problems.append("held a peer that got nothing for %g s while %d more bytes that the far end had "
                                "sent when its wait began (a record begun counts one) waited for it" % (
                                    HOLD, far - reached))
        return problems

    def tail_reached_the_gateway(self):
        """Whether the upload's tail that the target lacks reached the simulator, as its record
        tells once it has closed the tunnel: it read and dropped it, or it lay unread in its
        socket at its close; or, in a relayed cell, the relay absorbed it. What lay unread, and
        what the relay absorbed, are raw bytes, TLS records and all: each record that begins
        among them spends RECORD_OVERHEAD beside its text, which is counted out of them here,
        leaving the most text they can carry (the harness's close notification among them
        counts for the two bytes of its alert). Where the simulator or the relay could not tell
        where its records begin, it counts fewer of them (tls_records.py), and a tail short by
        no more than the overhead it did not count would pass."""
        settle(lambda: self.client_record() is not None)
        told = self.client_record()
        if told is None:
            return False
        text = told["read"] - told["forwarded"] + told["raw-left"] - RECORD_OVERHEAD * told["records-left"]
        if self.relay is not None:
            text += self.relay.absorbed - RECORD_OVERHEAD * self.relay.records_absorbed
        return len(self.local.sent) - self.target_got <= text

    def client_record(self):
        """What became of the client's bytes in the simulator's tunnel ({name: N}, the names of
        CLIENT_RECORD), from its record once that is there whole; None before."""
        told = self.gateway.client_bytes()
        return told if told is not None and all(name in told for name in CLIENT_RECORD) else None

    def late_after_the_pass(self):
        """Why a run that ended 0 with the target short may be whole all the same: the target
        lacks only the bytes the local peer sent after the gateway's end, and its sender was
        held back QUIET or longer from its read of that end until it sent them, so that the
        harness had taken the local side for quiet and ended the pass first. None otherwise."""
        local = self.local
        if local.late_from is None or local.late_from != self.target_got:
            return None
        held = local.late_held.longest_before(self.ended)
        return "the local sender was held back %.1f s after the gateway's end" % held if held >= QUIET else None

    def lost_by_the_relay(self):
        """Why a run that the harness failed may have been cut by no fault of it: the relay in
        front of the gateway, on a failure of the gateway's side, reset both sides while it held
        bytes of the gateway's that the harness never had, so that neither the harness nor the
        local peer could have the gateway's whole answer and its end. None otherwise: a run that
        ended 0 is never the relay's."""
        relay = self.relay
        if relay is None or self.exit in (0, None) or relay.reset_by != "gateway" or not relay.answer_held:
            return None
        return "the relay reset both sides with %d bytes of the gateway's unpassed" % relay.answer_held

    def why(self):
        """The harness's account of a failed run: its whole log line of the failed pass, or
        LINGERING_CUT; None when it gave none."""
        failed = [line for line in self.harness.stderr.splitlines() if PASS_FAILED in line]
        if failed:
            return failed[-1]
        closed = [line.split()[1:] for line in self.harness.lines if line.startswith("closed ")]
        return LINGERING_CUT if closed and closed[-1] == ["-1", "110"] else None

    def held_back(self):
        """Why a run that a correct harness would not have failed may have failed all the same:
        the party of the test that the harness's why names was held back EXCUSING_HOLD or
        longer before the harness ended. None when it was not, or the why is no limit's cut."""
        why = self.why()
        if why is None:
            return None
        parties = LIMIT_CUTS.get(why.split(PASS_FAILED, 1)[-1].rsplit(", ", 2)[0] if PASS_FAILED in why else why, ())
        held = [(self.held[party].longest_before(self.ended), party) for party in parties if party in self.held]
        longest, party = max(held, default=(0, None))
        return "the %s was held back %.1f s" % (party, longest) if longest >= EXCUSING_HOLD else None

    def report(self, far):
        """What each end saw, for the message of a failing cell and the summary."""
        local = self.local
        lines = ["harness: exit %s; %s; exited %.1f s after the start, %.1f s after the local peer's last move "
                 "(bound %g s and the %.1f s its limits may have run late for a CPU)" % (
                     self.exit, self.closed(), self.ended - self.started, self.ended - local.last_move, BOUND,
                     self.cpu_waited),
                 "why: %s" % (self.why() or "-"),
                 "held back at most: " + (", ".join("%s %.1f s" % (party, held.longest_before(self.ended))
                                                    for party, held in self.held.items()) or "-"),
                 "local: " + far,
                 "local notes: " + ("; ".join(local.notes) or "-"),
                 "the simulator saw the client end: %s; its longest send to the client (which a client that does "
                 "not read holds up): %.1f s" % (self.gateway.tunnel_end(), Held.read_from(
                     self.gateway.record_file("tunnel.sends")).longest()),
                 "the simulator's record (s from the start): " + self.simulator_record(),
                 "the relay: " + ("-" if self.relay is None else "took %d bytes from the harness, passed %d on, found %d "
                                  "unacknowledged and left %d unread at its end (%d TLS records begun among what it "
                                  "absorbed), held %d of the gateway's unpassed, and ended so: "
                                  "%s" % (self.relay.took, self.relay.passed, self.relay.unacknowledged,
                                          self.relay.unread, self.relay.records_absorbed, self.relay.answer_held,
                                          self.relay.ended)),
                 "harness's record: " + (self.pass_end() or "-")]
        log = self.harness.stderr.splitlines()
        tail = [line for line in log if line.split(",", 1)[0] != str(DETAIL_LEVEL)][-12:]
        return "\n  ".join(lines + ["harness stderr, last lines above the detail level:"] +
                           ["  " + line for line in tail])

    def pass_end(self):
        """The harness's record of what it held and saw at the pass's end, or None."""
        ends = [line for line in self.harness.stderr.splitlines() if PASS_END in line]
        return PASS_END + ends[-1].split(PASS_END, 1)[1] if ends else None

    def simulator_record(self):
        """The simulator's record of the tunnel: its steps and its measures, times from the
        cell's start, and what became of the client's bytes."""
        def since_start(seconds):
            return "%.2f" % (float(seconds) - self.started)

        parts = []
        for name in ("tunnel.steps", "tunnel.held", "tunnel.sends", "ppp.held", "tunnel.client"):
            try:
                with open(self.gateway.record_file(name)) as record:
                    rows = [line.split() for line in record if line.strip()]
            except FileNotFoundError:
                continue
            if name == "tunnel.steps":
                text = ", ".join("%s %s" % (" ".join(row[:-1]), since_start(row[-1])) for row in rows)
            elif name == "tunnel.client":
                # Begun, it is waited for as the tail check waits for it; one not whole by then
                # reads "-".
                told = settle(lambda: self.client_record() is not None) and self.client_record()
                text = " ".join("%s %d" % (key, told[key]) for key in CLIENT_RECORD) if told else ""
            else:
                text = ", ".join("%s-%s" % (since_start(start), since_start(end)) for start, end in merged(rows))
            parts.append("%s: %s" % (name.split(".", 1)[-1], text or "-"))
        return "; ".join(parts) or "-"

    def stop(self):
        for part in (self.harness, self.gateway, self.relay):
            if part is not None:
                part.stop()
        if self.local is not None:
            self.local.sock.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def merged(spans):
    """The spans ("START", "END") as few as they cover: those that overlap made one."""
    joined = []
    for start, end in sorted((float(start), float(end)) for start, end in spans):
        if joined and start <= joined[-1][1]:
            joined[-1][1] = max(joined[-1][1], end)
        else:
            joined.append([start, end])
    return joined


def settle(predicate):
    """Waits up to SETTLE seconds for `predicate`; its last answer."""
    deadline = time.monotonic() + SETTLE
    while not predicate() and time.monotonic() < deadline:
        time.sleep(0.05)
    return predicate()


def judged(cell, play):
    """Plays the cell (`play` answers whether the run was whole, whether the local peer saw a
    FIN, whether a peer that kept reading was cut, and what the local end saw) and judges it."""
    try:
        whole, fin_seen, cut_a_reader, seen, *short_only = play()
        return Run(cell.name, cell.judge(whole, fin_seen, cut_a_reader, *short_only),
                   summary(cell, whole) + "\n  " + cell.report(seen))
    except Exception:
        return Run(cell.name, ["the cell itself failed"], traceback.format_exc())
    finally:
        cell.stop()


def byte_cell(certificates, gateway, behaviour):
    """One run of `behaviour` against `gateway` on the byte stack."""
    cell = Cell(gateway.name, behaviour.name, certificates, gateway.answer)

    def play():
        if gateway.silent:
            target = SilentTarget(cell.gateway, "drip_record" in gateway.answer)
            cell.cut_at = min(CUT_AT, len(SILENT_TEXT) // 2)
        else:
            target = Target(behaviour.answer)
            cell.cut_at = min(CUT_AT, target.size // 2)
        try:
            return play_bytes(cell, gateway, behaviour, target)
        finally:
            if not gateway.silent:
                target.stop()

    return judged(cell, play)


def play_bytes(cell, gateway, behaviour, target):
    def connect():
        sock = socket.socket()
        if behaviour.receive_buffer:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, behaviour.receive_buffer)
        sock.connect(("127.0.0.1", int(cell.harness.address.rsplit(":", 1)[1])))
        return sock

    if not gateway.silent:
        cell.held.update({"target reader": target.held_reading, "target sender": target.held_sending})
    settings = h.forward_settings(cell.gateway, target.port)
    if gateway.relayed:
        cell.relay = Relay(cell.gateway.port)
        settings = [(name, h.SOCKET | h.PROXY | h.TLS | h.HTTP if name == "ChannelConnectionFlags" else value)
                    for name, value in settings] + [("ProxyHost", "127.0.0.1"), ("ProxyPort", cell.relay.port)]
    cell.run("tcp:127.0.0.1:0", settings, connect, target.sent_by, lambda: behaviour.run(cell.local, cell))
    if gateway.silent:
        settled = settle(lambda: cell.gateway.tunnel_end() is not None) or gateway.answer.get("read") is False
        sent = SILENT_TEXT
    else:
        settled = settle(target.done.is_set)
        sent = h.pattern(target.sent)
    if cell.relay is not None:
        settled = settle(lambda: not cell.relay.is_alive()) and settled
    local, received = cell.local, bytes(target.received)
    cell.target_got = len(received)
    download = bytes(local.got) == sent and target.ended
    whole = download and received == bytes(local.sent)
    fin_seen = local.end == "fin"
    if not gateway.silent:
        cell.held["gateway"] = Held.read_from(cell.gateway.record_file("tunnel.held"))
    # A peer whose wait for the answer ran out (HOLD) has stopped reading by then.
    cut_a_reader = (gateway.orderly and behaviour.keeps_reading and not local.stalls and target.ended and
                    not (download and fin_seen))
    seen = ("sent %d, got %d of the target's %d (%s), saw %s; the target got %d of the %d sent%s%s" % (
        len(local.sent), len(local.got), len(sent),
        "the same bytes" if bytes(local.got) == sent[:len(local.got)] else "other bytes", local.end,
        len(received), len(local.sent), "" if received == bytes(local.sent)[:len(received)] else " (other bytes)",
        "" if target.ended else ", the target never ended its answer") +
        ("" if gateway.silent else "; " + target.timeline(cell.started)) +
        ("" if settled else "; the far end had not settled %g s after the harness exited" % SETTLE))
    short_only = download and fin_seen and received == bytes(local.sent)[:len(received)]
    return whole, fin_seen, cut_a_reader, seen, short_only


def summary(cell, whole):
    closed = [line for line in cell.harness.lines if line.startswith("closed ")]
    return "%-50s exit %-4s %-16s local %-9s %s %5.1f s%s" % (
        cell.name, cell.exit, closed[-1] if closed else "-", cell.local.end, "whole " if whole else "broken",
        cell.ended - cell.started, "; excused: " + cell.excuse if cell.excuse else "")


# The packet peer's behaviours on the PPP stack.

class Pings:
    """A packet peer's echo requests (their sequence numbers) and the replies it got."""

    def __init__(self, local, ident):
        self.local, self.ident = local, ident
        self.requests, self.replies, self.others = set(), set(), 0

    def send(self, sequence):
        try:
            self.local.sock.send(h.icmp_echo_request(PING_SOURCE, PING_DESTINATION, self.ident, sequence))
            self.requests.add(sequence)
        except OSError as error:
            self.local.note("echo request %d not sent: %s" % (sequence, error.strerror))
        self.local.moved()

    def take(self, wanted=None):
        """Takes packets until the replies to `wanted` came (None: until the end), the end, or
        HOLD seconds of nothing."""
        sock = self.local.sock
        sock.settimeout(HOLD)
        ready_since = time.monotonic()
        while wanted is None or not wanted <= self.replies:
            try:
                packet, ready_since = self.local.held.take(sock, 65536, ready_since)
            except socket.timeout:
                self.local.note("nothing came for %g s" % HOLD)  # no bytes to wait for here
                return
            except OSError as error:
                self.local.end = "error %d" % error.errno
                return
            self.local.moved()
            if not packet:
                self.local.end = "closed"
                return
            matched = [s for s in self.requests if h.is_echo_reply(packet, PING_DESTINATION, self.ident, s)]
            self.replies.update(matched)
            self.others += not matched

    def ping(self, sequence):
        self.send(sequence)
        self.take({sequence})


def pings_exactly(pings):
    for sequence in range(1, ECHOES + 1):
        pings.ping(sequence)
    pings.take()
    close(pings.local)


def pings_more(pings):
    for sequence in range(1, ECHOES + 1):
        pings.ping(sequence)
    for sequence in range(ECHOES + 1, ECHOES + 3):
        pings.send(sequence)
    pings.take()
    close(pings.local)


def closes_while_talking(pings):
    # Two requests on their way, their replies still to come.
    pings.ping(1)
    pings.send(2)
    pings.send(3)
    close(pings.local)


def stays_idle_on_the_link(pings):
    pings.ping(1)
    pings.take()
    close(pings.local)


PacketBehaviour = namedtuple("PacketBehaviour", "name run")
PACKET_LOCALS = [
    PacketBehaviour("pings %d and waits for the end" % ECHOES, pings_exactly),
    PacketBehaviour("pings more than %d" % ECHOES, pings_more),
    PacketBehaviour("closes while the gateway still talks", closes_while_talking),
    PacketBehaviour("stays idle and open", stays_idle_on_the_link),
]
# (name, the PPP tunnel's answer): the first three end after ECHOES replies, or after the
# peer's end when it comes first; the PPP end itself lasts longer than any cell.
LINK_PEER = {"tunnel": "ppp", "ppp_args": ["--duration", "3600"]}
PACKET_GATEWAYS = [
    ("link close_notify", dict(LINK_PEER, drop_after_echo=ECHOES, drop="close_notify")),
    ("link fin", dict(LINK_PEER, drop_after_echo=ECHOES, drop="fin", end="fin")),
    ("link reset", dict(LINK_PEER, drop_after_echo=ECHOES, drop="reset", end="reset")),
    ("link held", dict(LINK_PEER, hold=True)),
]


def gateway_echoes(simulator, ident):
    """The sequence numbers of the echo requests with `ident` that the simulator passed to its
    PPP end, and of the replies it passed to the client (its <record>/echoes)."""
    passed = {"request": set(), "reply": set()}
    try:
        with open(os.path.join(simulator.folder, "record", "echoes")) as notes:
            for kind, noted_ident, sequence in (line.split() for line in notes):
                if int(noted_ident) == ident:
                    passed[kind].add(int(sequence))
    except FileNotFoundError:
        pass
    return passed["request"], passed["reply"]


def packet_cell(certificates, gateway, behaviour, ident):
    """One run of `behaviour` against `gateway` on the PPP stack; `ident` tells its echoes."""
    cell = Cell(gateway[0], behaviour.name, certificates, gateway[1])
    pings = []

    def peer():
        pings.append(Pings(cell.local, ident))
        behaviour.run(pings[0])

    def play():
        cell.run("seqpacket:%s/link/socket" % cell.folder, h.link_settings(cell.gateway),
                 lambda: cell.harness.connect(), lambda moment: 0, peer)
        echoes = pings[0]
        # What the gateway passed on, either way, as it noted it before passing it: the run
        # is whole when its PPP end got every request and the peer every reply it was sent.
        # Replies that its PPP end made after the peer's end had reached it never went out.
        gateway_got, gateway_sent = gateway_echoes(cell.gateway, ident)
        whole = bool(echoes.requests) and echoes.requests == gateway_got and gateway_sent == echoes.replies
        seen = "sent echo requests %s, got replies %s and %d other packets, saw %s; the gateway passed on " \
               "requests %s and replies %s" % (sorted(echoes.requests), sorted(echoes.replies), echoes.others,
                                               cell.local.end, sorted(gateway_got), sorted(gateway_sent))
        # The simulator's measures are whole once it has closed the tunnel (a held one, whose
        # measures are whole from the hold on, closes much later).
        if not gateway[1].get("hold"):
            settle(lambda: cell.gateway.step("closed") is not None)
        cell.held.update({"gateway": Held.read_from(cell.gateway.record_file("tunnel.held")),
                          "PPP end": Held.read_from(cell.gateway.record_file("ppp.held"))})
        # A packet peer sees no FIN: the gateway's end reaches it as the socket's close either way.
        return whole, True, False, seen

    return judged(cell, play)


class Matrix(unittest.TestCase):
    def setUp(self):
        self.certificates = h.private_folder()
        self.addCleanup(shutil.rmtree, self.certificates)
        subprocess.run([sys.executable, h.SIMULATOR, "--make-certificates", self.certificates], check=True)

    def run_cells(self, cells):
        """Runs the cells side by side, then holds each to the judge."""
        with ThreadPoolExecutor(WORKERS) as pool:
            runs = list(pool.map(lambda cell: cell(), cells))
        print("\n" + "\n".join("%s %s" % ("FAIL" if run.problems else "ok  ", run.report.split("\n", 1)[0])
                                for run in runs), file=sys.stderr)
        for run in runs:
            with self.subTest(run.name):
                if run.problems:
                    self.fail("%s: %s\n  %s" % (run.name, "; ".join(run.problems), run.report))

    def byte_cells(self, gateways, gateway_list=GATEWAYS, locals_list=LOCALS):
        return [lambda g=g, b=b: byte_cell(self.certificates, g, b)
                for g in gateway_list if g.name in gateways for b in locals_list]


class OrderlyEnds(Matrix):
    def test_gateways_that_end_with_their_close_notification(self):
        self.run_cells(self.byte_cells(("close_notify", "two_way", "half_close", "notify_hold")))


class CutEnds(Matrix):
    def test_gateways_that_end_without_their_close_notification(self):
        self.run_cells(self.byte_cells(("fin", "reset")))


class SilentGateways(Matrix):
    def test_gateways_that_never_end(self):
        self.run_cells(self.byte_cells(("silent", "stops_reading", "drip")))


class Uploads(Matrix):
    def test_an_upload_that_a_gateway_reading_only_the_request_leaves_unread(self):
        self.run_cells(self.byte_cells([g.name for g in UPLOAD_GATEWAYS], UPLOAD_GATEWAYS, UPLOAD_LOCALS) +
                       [lambda: byte_cell(self.certificates, RELAYED, UPLOAD_LOCALS[0])])

    def test_the_relay_names_the_side_whose_reset_ended_it(self):
        # Neither side reads. Each filling side sends until the relay holds what it has for the
        # other (the harness's: a full queue for the gateway; the gateway's: until it takes
        # nothing for a second); then one side resets. Where only the resetting side filled,
        # the relay neither reads nor writes it (it has nothing for it and holds what it took),
        # and must see its reset all the same. Only the gateway's may excuse a cut reader, and
        # only with what the relay held unpassed of the gateway's bytes: all that reached it
        # and never reached the harness's side.
        def fill(sock, enough):
            """Sends on `sock` until `enough()` (at most HOLD seconds); what it sent."""
            sent, block, deadline = 0, upload(64 * KIB), time.monotonic() + HOLD
            while not enough() and time.monotonic() < deadline:
                try:
                    sent += sock.send(block, socket.MSG_DONTWAIT)
                except BlockingIOError:
                    select.select([], [sock], [], 0.1)
            return sent

        for resetting, filling in (("gateway", "both"), ("harness", "both"),
                                   ("gateway", "gateway"), ("harness", "harness")):
            with self.subTest(resetting=resetting, filling=filling):
                with socket.create_server(("127.0.0.1", 0)) as listener:
                    relay = Relay(listener.getsockname()[1])
                    with socket.create_connection(("127.0.0.1", relay.port)) as harness_side, \
                            listener.accept()[0] as gateway_side:
                        if filling != "gateway":
                            fill(harness_side, lambda: relay.took - relay.passed >= Relay.HOLDS)
                            self.assertGreaterEqual(relay.took - relay.passed, Relay.HOLDS)
                        answer = 0 if filling == "harness" else \
                            fill(gateway_side, lambda: not select.select([], [gateway_side], [], 1)[1])
                        reached = answer - unsent(gateway_side)
                        own_reset(Local(gateway_side if resetting == "gateway" else harness_side, lambda _: 0))
                        relay.stop()
                        self.assertFalse(relay.is_alive(), relay.ended)
                        self.assertEqual(relay.reset_by, resetting, relay.ended)
                        if resetting == "gateway":
                            got = Local(harness_side, lambda _: 0)
                            read(got)
                            self.assertEqual(got.end, "reset")
                            self.assertGreater(relay.answer_held, 0)
                            self.assertEqual(len(got.got) + relay.answer_held, reached)


class PacketLink(Matrix):
    def test_a_packet_peer_against_a_ppp_gateway(self):
        self.run_cells([lambda g=g, b=b, i=i: packet_cell(self.certificates, g, b, 100 + i)
                        for i, (g, b) in enumerate((g, b) for g in PACKET_GATEWAYS for b in PACKET_LOCALS)])


if __name__ == "__main__":
    unittest.main()
