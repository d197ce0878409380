#!/usr/bin/env python3
"""tools/display_server.py: an X server is handed over only once it answers, and one that does
not says whether it still runs and what it said. Stand-ins for Xvfb, found first on PATH, play
the servers that misbehave; the real Xvfb plays the one that serves late."""

import os
import shutil
import socket
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import display_server  # noqa: E402
from scratch_folder import ScratchFolder  # noqa: E402

# The stand-ins' first lines: free_display(first) binds the abstract socket of the first free
# display number from first on, which no other server then takes, and answers the socket and
# the number; announce(number) writes the number where -displayfd says.
STAND_IN = r"""
import os, socket, sys, time
arguments = sys.argv[1:]


def free_display(first):
    claim = socket.socket(socket.AF_UNIX)
    number = first
    while True:
        try:
            claim.bind("\0/tmp/.X11-unix/X%d" % number)
            return claim, number
        except OSError:
            number += 1


def announce(number):
    os.write(int(arguments[arguments.index("-displayfd") + 1]), b"%d\n" % number)
"""

# Names a free display at once, and starts the real Xvfb on it a second later: a display
# named before it serves.
SERVES_LATE = STAND_IN + r"""
claim, number = free_display(500)
announce(number)
time.sleep(1)
claim.close()
at = arguments.index("-displayfd")
os.execv(os.environ["REAL_XVFB"], ["Xvfb", ":%d" % number] + arguments[:at] + arguments[at + 2:])
"""

# Names a display, says why it cannot go on, and ends.
ENDS_AT_ONCE = STAND_IN + r"""
announce(731)
sys.stderr.write("Fatal server error:\n(EE) no screens found(EE)\n")
sys.exit(1)
"""

# Names a display and takes its connections, but never answers one.
NEVER_ANSWERS = STAND_IN + r"""
listening, number = free_display(600)
listening.listen(8)
announce(number)
sys.stderr.write("stuck initialising\n")
sys.stderr.flush()
time.sleep(600)
"""


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xdotool"),
                     "skipped by design: no Xvfb or xdotool (scripts/install-deps installs them)")
class XServerReadiness(unittest.TestCase):
    def with_stand_in(self, script):
        """PATH and the environment with script standing in for Xvfb, for this test."""
        folder = ScratchFolder.for_test(self, "trelk-xvfb-stand-in-")
        stand_in = os.path.join(folder, "Xvfb")
        with open(stand_in, "w") as f:
            f.write("#!%s\n%s" % (sys.executable, script))
        os.chmod(stand_in, 0o755)
        saved = dict(os.environ)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(saved)))
        os.environ["REAL_XVFB"] = shutil.which("Xvfb")
        os.environ["PATH"] = folder + os.pathsep + os.environ["PATH"]

    def test_a_display_named_before_it_serves_is_handed_over_once_it_answers(self):
        self.with_stand_in(SERVES_LATE)
        with display_server.XServer() as x:
            client = subprocess.run(["xdotool", "getdisplaygeometry"], env=dict(os.environ, DISPLAY=x.display),
                                    capture_output=True, text=True, timeout=60)
            self.assertEqual((client.returncode, client.stderr), (0, ""), x.describe())

    def test_a_server_that_does_not_serve_says_whether_it_runs_and_what_it_said(self):
        for script, why, state, said in (
                (ENDS_AT_ONCE, "ended before it served", "ended with status 1", "no screens found"),
                (NEVER_ANSWERS, "did not answer (timed out)", "still runs", "stuck initialising")):
            with self.subTest(why=why):
                self.with_stand_in(script)
                with self.assertRaises(display_server.DisplayNotServing) as raised:
                    display_server.XServer(within=2)
                message = str(raised.exception)
                for part in (why, "Xvfb " + state, said):
                    self.assertIn(part, message)

    def test_a_display_ends_with_its_holder(self):
        # A client of its own stays connected; the holder is killed, as ctest's time limit kills
        # a test, and the server goes too: it closes that client's connection.
        holder = subprocess.Popen([sys.executable, "-c", "import sys; sys.path.insert(0, sys.argv[1]); "
                                   "import display_server; print(display_server.XServer().display, flush=True); "
                                   "input()", os.path.join(HERE, "..")], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True)
        self.addCleanup(holder.stdin.close)
        self.addCleanup(holder.stdout.close)
        display = holder.stdout.readline().strip()
        self.assertRegex(display, r"^:\d+$")
        with socket.socket(socket.AF_UNIX) as client:
            client.connect("\0/tmp/.X11-unix/X" + display[1:])
            display_server.x_round_trip(client)
            holder.kill()
            holder.wait()
            # run-until-closed gives the server 10 s for SIGTERM before it kills it.
            client.settimeout(60)
            self.assertEqual(client.recv(1), b"")


if __name__ == "__main__":
    unittest.main()
