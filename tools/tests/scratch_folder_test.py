#!/usr/bin/env python3
"""A scratch folder goes with the program that made it, whichever way that program ends: a
Python holder (tools/scratch_folder.py) and trelkepi/tests/support/run-as-user.sh's HOME,
each killed as ctest's time limit kills a test, ended by a signal or ending by itself."""

import os
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..")
RUN_AS_USER = os.path.join(HERE, "..", "..", "trelkepi", "tests", "support", "run-as-user.sh")
sys.path.insert(0, TOOLS)
from scratch_folder import ScratchFolder  # noqa: E402

# The holder: makes a folder with a file and a subfolder in it, prints its path, then ends as
# its argument says.
HOLDER = r"""
import os, signal, sys, time
sys.path.insert(0, sys.argv[1])
from scratch_folder import ScratchFolder
folder = ScratchFolder("trelk-scratch-test-")
os.makedirs(os.path.join(folder.path, "sub"))
open(os.path.join(folder.path, "sub", "file"), "w").close()
print(folder.path, flush=True)
how = sys.argv[2]
if how == "close":
    folder.close()
elif how == "forked child closes":
    child = os.fork()
    if child == 0:
        folder.close()
        os._exit(0)
    os.waitpid(child, 0)
    print(os.path.isdir(folder.path), flush=True)
elif how == "exception":
    raise RuntimeError("a failed test")
elif how != "exit":
    os.kill(os.getpid(), getattr(signal, how))
"""
# Bound for remove-when-closed, which runs after the holder has ended, on a busy machine.
GONE_WITHIN = 30


def gone(path):
    deadline = time.monotonic() + GONE_WITHIN
    while os.path.lexists(path):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


class Holders(unittest.TestCase):
    def test_the_folder_goes_however_its_holder_ends(self):
        for how in ["close", "exit", "exception", "SIGTERM", "SIGINT", "SIGKILL", "forked child closes"]:
            with self.subTest(how):
                run = subprocess.run([sys.executable, "-c", HOLDER, TOOLS, how], capture_output=True, text=True,
                                     timeout=60)
                lines = run.stdout.split()
                self.assertTrue(lines, run.stderr)
                if how == "forked child closes":
                    self.assertEqual(lines[1], "True", "a forked child removed its parent's folder")
                self.assertTrue(gone(lines[0]), lines[0])


class RunAsUser(unittest.TestCase):
    def test_a_killed_run_leaves_no_home(self):
        # The whole run killed at once, as ctest kills a test's processes at its time limit.
        run = subprocess.Popen([RUN_AS_USER, "/bin/sh", "-c", 'echo "$HOME"; exec sleep 60'], stdout=subprocess.PIPE,
                               text=True, start_new_session=True)
        home = run.stdout.readline().strip()
        os.killpg(run.pid, signal.SIGKILL)
        run.wait()
        run.stdout.close()
        self.assertTrue(home.startswith("/tmp/trelk-epi-home-"), home)
        self.assertTrue(gone(home), home)

    def test_a_run_that_ends_leaves_no_home(self):
        run = subprocess.run([RUN_AS_USER, "/bin/sh", "-c", 'echo "$HOME"; exit 3'], capture_output=True, text=True,
                             timeout=60)
        self.assertEqual(run.returncode, 3, run.stderr)
        self.assertFalse(os.path.lexists(run.stdout.strip()))


if __name__ == "__main__":
    unittest.main()
