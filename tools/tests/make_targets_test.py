"""The Makefile's targets: every step that configures or builds a tree runs under umask 022, so
that whichever target made a build folder first, the test user (nobody) can read what the next
one builds there, whatever umask the caller has (CMake keeps the mode of a folder that exists:
`make interop` under umask 077 would otherwise close "build" to `make test`). Read from
`make -n`, which runs only the recipe lines that start make again, themselves with -n.
"""

import os
import re
import subprocess
import unittest

CHECKOUT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILDS_A_TREE = re.compile(r"\bcmake\s+(-S|--build)\b|\bcpack\b")
# Without the flags of a make that runs this test (make test), whose job server is not ours.
ENVIRONMENT = {name: value for name, value in os.environ.items()
               if name not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}


def targets():
    with open(os.path.join(CHECKOUT, "Makefile")) as makefile:
        for line in makefile:
            if line.startswith(".PHONY:"):
                return line.split(":", 1)[1].split()
    return []


class MakeTargets(unittest.TestCase):
    def test_every_build_step_runs_under_umask_022(self):
        self.assertIn("interop", targets())
        for target in targets():
            with self.subTest(target):
                run = subprocess.run(["make", "-n", "-s", "--no-print-directory", target], cwd=CHECKOUT,
                                     env=ENVIRONMENT, capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, 0, run.stderr)
                for line in run.stdout.replace("\\\n", " ").splitlines():
                    if BUILDS_A_TREE.search(line):
                        self.assertTrue(line.startswith("umask 022 && "), line)


if __name__ == "__main__":
    unittest.main()
