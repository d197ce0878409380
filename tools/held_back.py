"""When a party of a test was held back: ready to go on, yet not running. On a loaded machine
the scheduler (and, in one of these Python processes, the interpreter's lock) can hold a
reader or a sender as long as a stall limit, and a program's cut of a side held so is no
fault of the program; a test excuses such a cut only on these measures.

A party is held from when it is ready again (its last call returned, its own pause is over)
until its next call; through a call that had no cause to wait (the socket had room, the bytes
to read had come); and, for a reader, from when the bytes it takes reached its socket, as the
kernel stamped them, until it has them: a wake-up that the machine delayed shows there. A span
still open at a cut counts too: bytes that came while the party was ready and that it has not
read yet (waited()). The kernel stamps what it merges into one buffer with the newest arrival,
so that every span is counted from no earlier than its bytes came: a measure may fall short of
the truth, never exceed it.

Another process's measures come through a file: record_to() appends each kept span to it as
"START END" on the machine's monotonic clock (CLOCK_MONOTONIC, the same in every process), and
read_from() takes them back.

A program under test that runs on its own limits is measured from outside (CpuWait): the time
each of its threads was ready to run and waited for a CPU, which the kernel counts.
"""

import os
import socket
import struct
import time
from fcntl import ioctl
from termios import FIONREAD

# The kernel's receive time of what a read takes (SO_TIMESTAMPNS / SCM_TIMESTAMPNS, a struct
# timespec on the wall clock): a TCP socket gives the newest byte's, a packet socket the packet's.
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)
# struct tcp_info: the milliseconds since the last segment of the peer's came (an acknowledgement
# rides on each), a 32-bit field at this offset.
TCP_INFO_SIZE, LAST_ACK_RECV = 104, 56


def stamp_arrivals(sock):
    sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)


def wall_clock_lead():
    """How far the wall clock is ahead of the monotonic clock, from readings of both taken
    together (a pair the machine held apart is taken again). It errs toward the smaller lead,
    so that a wall-clock stamp turned monotonic is never earlier than it was."""
    for _ in range(100):
        before = time.monotonic()
        wall = time.time()
        after = time.monotonic()
        if after - before < 0.001:
            break
    return wall - after


def arrival(ancillary):
    """When the bytes stamped in `ancillary` came, on the monotonic clock; None without a
    stamp."""
    for level, kind, data in ancillary:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(data) >= 16:
            seconds, nanoseconds = struct.unpack("qq", data[:16])
            return seconds + nanoseconds / 1e9 - wall_clock_lead()
    return None


def unread(sock):
    """The bytes that came on `sock` and wait to be read."""
    count = bytearray(4)
    ioctl(sock.fileno(), FIONREAD, count)
    return struct.unpack("i", count)[0]


def readable_now(sock):
    try:
        return unread(sock) > 0
    except OSError:
        return False


def waiting_since(sock):
    """When the first bytes that wait unread on `sock` (stamp_arrivals() on) came, on the
    monotonic clock: looked at without taking them. None when none wait or they bear no stamp."""
    try:
        _, ancillary, _, _ = sock.recvmsg(1, Held.STAMP_SPACE, socket.MSG_PEEK | socket.MSG_DONTWAIT)
    except OSError:
        return None
    return arrival(ancillary)


def end_arrival(sock):
    """When the peer's last segment came on the TCP connection `sock`, on the monotonic clock:
    right after a read found the peer's end, and before anything went that it would answer,
    that is when its FIN came. None when the kernel does not tell."""
    try:
        info = sock.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, TCP_INFO_SIZE)
    except OSError:
        return None
    # Read after the kernel's look, and its milliseconds cut short: never before the FIN came.
    now = time.monotonic()
    return now - struct.unpack_from("I", info, LAST_ACK_RECV)[0] / 1000 if len(info) >= LAST_ACK_RECV + 4 else None


class Held:
    """The spans in which one party was held back (see the module text)."""

    # Spans shorter than this are not kept: they excuse nothing.
    KEPT = 0.05
    # Room for the kernel's receive time (a struct timespec) beside what a read takes.
    STAMP_SPACE = socket.CMSG_SPACE(16)

    def __init__(self):
        self.spans = []
        self._record = None
        # The socket the party reads in the call under way (take()), and since when it has
        # been ready: what a span still open at a cut is counted from.
        self._reading = None

    def record_to(self, path):
        """Appends each span kept from now on to `path` (for another process: read_from)."""
        self._record = path

    @classmethod
    def read_from(cls, path):
        """The spans another process recorded to `path` (none when it recorded none)."""
        held = cls()
        try:
            with open(path) as spans:
                held.spans = [tuple(map(float, line.split())) for line in spans if len(line.split()) == 2]
        except FileNotFoundError:
            pass
        return held

    def add(self, start, end):
        if end - start < self.KEPT:
            return
        self.spans.append((start, end))
        if self._record is not None:
            # One write of a whole line: the reader never meets half a span.
            with open(self._record, "a") as spans:
                spans.write("%.6f %.6f\n" % (start, end))

    def longest_before(self, moment):
        """The longest time it was held back before `moment` (its part before it)."""
        return max([min(end, moment) - start for start, end in self.spans if start < moment] + [0.0])

    def longest(self):
        """The longest time it was held back."""
        return self.longest_before(float("inf"))

    def call(self, ready_since, ready_now, operation):
        """Runs `operation` as one of the party's calls, `ready_now` when it has no cause to
        wait. Answers its result and when it returned."""
        called = time.monotonic()
        try:
            return operation(), time.monotonic()
        finally:
            self.add(ready_since, time.monotonic() if ready_now else called)

    def take(self, sock, size, ready_since):
        """Reads up to `size` bytes from `sock` (whose arrivals stamp_arrivals() has the kernel
        stamp) as one of the party's calls. Answers the bytes and when the read returned."""
        self._reading = (sock, ready_since)
        try:
            (data, ancillary, _, _), returned = self.call(ready_since, readable_now(sock),
                                                          lambda: sock.recvmsg(size, self.STAMP_SPACE))
        finally:
            self._reading = None
        self.arrived(ancillary, returned, ready_since)
        return data, returned

    def arrived(self, ancillary, returned, ready_since=0.0):
        """Counts a read that returned at `returned` with the stamp in `ancillary` as held from
        when its newest byte came (not before `ready_since`)."""
        came = arrival(ancillary)
        if came is not None:
            self.add(max(ready_since, came), returned)

    def waited(self, sock, ready_since, until):
        """Counts the bytes that wait unread on `sock` as held from when they came (not before
        `ready_since`) until `until`."""
        came = waiting_since(sock)
        if came is not None:
            self.add(max(ready_since, came), until)

    def open_at(self, moment):
        """Counts the span open at `moment` (a cut) of a party inside take(): bytes came since
        it was ready, and it has not read them."""
        reading = self._reading
        if reading is not None:
            self.waited(reading[0], reading[1], moment)


class CpuWait:
    """How long the threads of the process `pid` waited, ready to run, for a CPU: the kernel's
    run delay (/proc/PID/task/TID/schedstat, its second field, in nanoseconds), thread by
    thread. A program's own limit runs late by what the thread that keeps it waited; the
    threads' waits added up would grow faster than the wall clock on a busy machine, and a
    bound stretched by them would never run out. Sampled: a thread that ends between two
    samples takes what it waited since the first with it."""

    # A thread that waited for a CPU longer than this share of the wall time was ready to run
    # for longer: a program whose limits wait does not, one that spins does. What a bound is
    # stretched by stays below it, so the bound runs out within 1 / (1 - BUSY_SHARE) times its
    # length, however loaded the machine.
    BUSY_SHARE = 0.5

    def __init__(self, pid):
        self.pid = pid
        # (when on the monotonic clock, {thread: its run delay then, in seconds}).
        self.samples = []

    def sample(self):
        try:
            tasks = os.listdir("/proc/%d/task" % self.pid)
        except FileNotFoundError:
            tasks = []
        delays = {}
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/schedstat" % (self.pid, task)) as stats:
                    delays[task] = int(stats.read().split()[1]) / 1e9
            except (FileNotFoundError, ProcessLookupError, IndexError, ValueError):
                pass  # the thread ended meanwhile
        self.samples.append((time.monotonic(), delays))

    def since(self, moment):
        """The longest one thread waited from `moment` on (seconds), from the first sample taken
        at or after it to the last in which the thread was seen: never what it waited before
        (a thread first seen later waited all its wait after `moment`)."""
        after = [delays for when, delays in self.samples if when >= moment]
        if not after:
            return 0.0
        latest = {}
        for delays in after:
            latest.update(delays)
        return max([delay - after[0].get(thread, 0.0) for thread, delay in latest.items()], default=0.0)

    def late_by(self, moment):
        """How late the program's own limits may run for a busy machine from `moment` on
        (seconds): the longest one thread waited (since()), at most BUSY_SHARE of the wall time
        the samples since `moment` span."""
        spanned = [when for when, _ in self.samples if when >= moment]
        return min(self.since(moment), self.BUSY_SHARE * (spanned[-1] - spanned[0])) if spanned else 0.0
