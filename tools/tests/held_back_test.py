#!/usr/bin/env python3
"""The measures of held_back.py over real loopback connections: when bytes came, when a peer's
end came, and a span still open when it is looked at, each never earlier than the truth; and a
real process's wait for a CPU."""

import contextlib
import os
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from held_back import CpuWait, Held, arrival, end_arrival, stamp_arrivals  # noqa: E402

PAUSE = 0.3


class Measures(unittest.TestCase):
    def setUp(self):
        listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(listener.close)
        self.sender = socket.create_connection(listener.getsockname())
        self.addCleanup(self.sender.close)
        self.reader, _ = listener.accept()
        self.addCleanup(self.reader.close)
        stamp_arrivals(self.reader)
        # The kernel turns its receive stamps on a moment after the first socket of the machine
        # asks for them: probe bytes go until one bears a stamp.
        deadline = time.monotonic() + 10
        while True:
            self.sender.sendall(b"?")
            _, ancillary, _, _ = self.reader.recvmsg(100, Held.STAMP_SPACE)
            if arrival(ancillary) is not None:
                break
            self.assertLess(time.monotonic(), deadline, "the kernel stamps nothing")
            time.sleep(0.01)

    def test_an_arrival_is_told_whenever_it_is_converted(self):
        # The stamp's conversion to the monotonic clock does not depend on when it happens: it
        # falls within the send (the loopback stamps a segment as it goes), a machine that holds
        # this process anywhere in between notwithstanding.
        sent = time.monotonic()
        self.sender.sendall(b"bytes")
        time.sleep(PAUSE)
        _, ancillary, _, _ = self.reader.recvmsg(100, Held.STAMP_SPACE)
        returned = time.monotonic()
        time.sleep(3 * PAUSE)
        came = arrival(ancillary)
        self.assertLessEqual(came, returned - PAUSE + 0.05)
        self.assertGreaterEqual(came, sent)

    def test_bytes_that_wait_unread_count_from_when_they_came(self):
        held = Held()
        ready = time.monotonic()
        held.waited(self.reader, ready, time.monotonic())
        self.assertEqual([], held.spans, "nothing waits yet")
        time.sleep(PAUSE)
        sent = time.monotonic()
        self.sender.sendall(b"bytes")
        time.sleep(PAUSE)
        looked = time.monotonic()
        held.waited(self.reader, ready, looked)
        self.assertEqual(1, len(held.spans))
        self.assertGreaterEqual(held.longest(), PAUSE * 0.9)
        # From the readiness it would be at least PAUSE longer, however long the process was held.
        self.assertLessEqual(held.longest(), looked - sent, "counted from the arrival, not from the reader's readiness")
        self.assertEqual(b"bytes", self.reader.recv(100), "the look took nothing")

    def test_the_end_of_the_peer_is_told_when_it_came_not_when_it_was_read(self):
        self.sender.shutdown(socket.SHUT_WR)
        time.sleep(PAUSE)
        self.assertEqual(b"", self.reader.recv(100))
        self.assertLessEqual(end_arrival(self.reader), time.monotonic() - PAUSE * 0.9)


# Programs for python3 -c, each of which says a line once it has started: what it waited to
# start is not measured. %d: the CPU it keeps to.
SPIN = "import os; os.sched_setaffinity(0, {%d}); print(flush=True)\nwhile True: pass"
SLEEP = "import time; print(flush=True); time.sleep(60)"
# Two threads that never stop: hashlib leaves the interpreter's lock while it hashes.
SPIN_TWO_THREADS = ("import hashlib, os, threading; os.sched_setaffinity(0, {%d}); data = bytes(1 << 20)\n"
                    "def spin():\n    while True: hashlib.sha256(data).digest()\n"
                    "for _ in range(2): threading.Thread(target=spin, daemon=True).start()\n"
                    "print(flush=True); threading.Event().wait(60)")


@contextlib.contextmanager
def started(commands):
    """The processes of `commands` (python3 -c), each once it has said it started; killed at
    the end of the block. The first one's CpuWait, sampled once, and when that was."""
    processes = [subprocess.Popen([sys.executable, "-c", command], stdout=subprocess.PIPE) for command in commands]
    try:
        for process in processes:
            process.stdout.readline()
        waits = CpuWait(processes[0].pid)
        began = time.monotonic()
        waits.sample()
        yield waits, began
    finally:
        for process in processes:
            process.kill()
            process.wait()
            process.stdout.close()


class CpuWaits(unittest.TestCase):
    def test_a_process_beside_a_busy_loop_on_its_cpu_waits_and_a_sleeping_one_does_not(self):
        # Two busy processes on one CPU share it: each waits about half the time, more on a
        # busy machine, never much less. A process that sleeps is ready for nothing.
        cpu = min(os.sched_getaffinity(0))
        for name, commands, least, most in (("beside a busy loop", [SPIN % cpu, SPIN % cpu], 0.25, None),
                                             ("sleeping", [SLEEP], 0.0, 0.1)):
            with self.subTest(name), started(commands) as (waits, began):
                while time.monotonic() < began + 1:
                    time.sleep(0.1)
                    waits.sample()
                waited = waits.since(began)
                self.assertGreaterEqual(waited, least * (time.monotonic() - began))
                if most is not None:
                    self.assertLess(waited, most)

    def test_a_bound_stretched_by_the_wait_of_a_program_whose_two_threads_spin_runs_out(self):
        # Two threads that never stop, on one CPU beside a busy loop: each waits about two
        # thirds of the time, together longer than the wall clock runs. A bound stretched by
        # how late the program's limits may run must still run out, within twice its length,
        # and what stretched it is no less than a thread's share of the wait.
        cpu = min(os.sched_getaffinity(0))
        bound = 1.0
        with started([SPIN_TWO_THREADS % cpu, SPIN % cpu]) as (waits, began):
            while time.monotonic() <= began + bound + waits.late_by(began):
                self.assertLess(time.monotonic() - began, 2 * bound + 0.5, "the bound never ran out")
                time.sleep(0.05)
                waits.sample()
            self.assertGreaterEqual(waits.late_by(began), 0.25 * (time.monotonic() - began))


if __name__ == "__main__":
    unittest.main()
