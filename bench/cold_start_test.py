#!/usr/bin/env python3
"""bench/cold_start.py, run once with the test build's trelkepi (and a yardstick that only
ends): what it made in TMPDIR is gone when it returns, not only once the waiter of its scratch
folder has come to it after the script's end."""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from scratch_folder import ScratchFolder  # noqa: E402


class ColdStart(unittest.TestCase):
    def test_nothing_of_it_is_left_in_tmpdir_when_it_returns(self):
        with ScratchFolder("trelk-cold-start-test-") as tmp:
            run = subprocess.run([sys.executable, os.path.join(HERE, "cold_start.py"), os.environ["TRELK_EPI"], "/bin/true",
                                  "1"], env=dict(os.environ, TMPDIR=tmp.path), capture_output=True, text=True,
                                 timeout=300)
            self.assertEqual(os.listdir(tmp.path), [], run.stderr)
            self.assertEqual(run.returncode, 0, run.stderr)


if __name__ == "__main__":
    unittest.main()
