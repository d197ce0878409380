#!/usr/bin/env python3
"""A scratch folder goes with the program that made it, whichever way that program ends: a
Python holder (tools/scratch_folder.py) and trelkepi/tests/support/run-as-user.sh's HOME,
each killed as ctest's time limit kills a test, ended by a signal or ending by itself. And
the test tools around them: scripts/remove-when-closed removes the folder it was given and no
other, run-as-user.sh gives its user a TMPDIR of its own, display_server.py's Weston wrapper
ends without a word, and tmp_leftovers_test.py leaves no folder of its own in a build folder
below /tmp."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..")
SUPPORT = os.path.join(HERE, "..", "..", "trelkepi", "tests", "support")
RUN_AS_USER = os.path.join(SUPPORT, "run-as-user.sh")
sys.path.insert(0, TOOLS)
from scratch_folder import REMOVE_WHEN_CLOSED, ScratchFolder  # noqa: E402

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

    def test_the_user_gets_a_tmpdir_it_may_write_whatever_the_callers_is(self):
        # The caller's TMPDIR closed to the test user (as root: a folder of root's in the
        # closed folder; as anyone else, one that user may not write either).
        with ScratchFolder("trelk-closed-tmp-") as closed:
            os.chmod(closed.path, 0o500)
            run = subprocess.run([RUN_AS_USER, "/bin/sh", "-c", 'echo "$HOME"; mktemp -d'], capture_output=True,
                                 text=True, timeout=60, env=dict(os.environ, TMPDIR=closed.path))
            os.chmod(closed.path, 0o700)
        self.assertEqual(run.returncode, 0, run.stderr)
        home, made = run.stdout.split()
        self.assertTrue(made.startswith(home + "/"), made)
        self.assertFalse(os.path.lexists(home))


class RemoveWhenClosed(unittest.TestCase):
    def test_a_folder_made_at_its_path_meanwhile_stays(self):
        # The folder it was given has moved away (it is still there) or has been removed, and
        # another one has taken its path before the holder's end closed. ext4 often gives a
        # folder made just after one was removed the same inode: some of the rounds meet that.
        for how, rounds in (("moved away", 1), ("removed", 10)):
            for number in range(rounds):
                with self.subTest(how=how, round=number), ScratchFolder("trelk-remove-test-") as parent:
                    path = os.path.join(parent.path, "held")
                    os.mkdir(path)
                    ours, theirs = socket.socketpair()
                    with ours:
                        subprocess.run([REMOVE_WHEN_CLOSED, path], stdin=theirs, check=True)
                        theirs.close()
                        if how == "removed":
                            os.rmdir(path)
                        else:
                            os.rename(path, path + "-moved")
                        os.mkdir(path)
                        ours.shutdown(socket.SHUT_WR)
                        # The other end closes once the script has done what it does, and ended.
                        ours.settimeout(GONE_WITHIN)
                        self.assertEqual(ours.recv(1), b"")
                    self.assertTrue(os.path.isdir(path))


class WaylandWrapper(unittest.TestCase):
    def test_a_run_says_nothing_of_its_own_and_leaves_no_folder(self):
        if not shutil.which("weston"):
            self.skipTest("skipped by design: no weston on this machine (scripts/install-deps installs it)")
        with ScratchFolder("trelk-weston-test-") as tmp:
            run = subprocess.run([os.path.join(TOOLS, "display_server.py"), "wayland", "/bin/sh", "-c",
                                  'echo "$XDG_RUNTIME_DIR"'],
                                 capture_output=True, text=True, timeout=120, env=dict(os.environ, TMPDIR=tmp.path))
            self.assertEqual((run.returncode, run.stderr), (0, ""))
            self.assertTrue(run.stdout.startswith(tmp.path + "/trelk-weston."), run.stdout)
            self.assertTrue(gone(run.stdout.strip()), run.stdout)


class TmpLeftovers(unittest.TestCase):
    def test_a_build_folder_below_tmp_keeps_nothing_of_the_check(self):
        if os.geteuid() != 0:
            self.skipTest("skipped by design: needs root for a mount namespace")
        # The check's /tmp of its own, made for a build folder below /tmp, in a namespace of
        # this test's that ends with the command.
        made = "import sys; sys.path.insert(0, sys.argv[1]); import tmp_leftovers_test; " \
               "tmp_leftovers_test.fresh_tmp(sys.argv[2], [sys.argv[2]])"
        with ScratchFolder("trelk-build-below-tmp-", dir="/tmp") as build:
            run = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable, "-c", made, HERE,
                                  build.path], capture_output=True, text=True, timeout=60)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(os.listdir(build.path), [])


if __name__ == "__main__":
    unittest.main()
