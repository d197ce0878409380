#!/usr/bin/env python3
"""support/startup_tests.cmake as CTest reads it: in a small project of its own, beside a
stand-in for startup_test.py, CTest runs one test for each test the script lists, and a script
whose list cannot be read (an import that fails, a non-zero exit, no names) is a failed test,
never a passed one nor no test at all.

Run with CMAKE and CTEST set to CMake's programs (CTest does).
"""

import os
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from scratch_folder import ScratchFolder  # noqa: E402
CMAKE = os.environ.get("CMAKE", "cmake")
CTEST = os.environ.get("CTEST", "ctest")
READER = os.path.join(HERE, "support", "startup_tests.cmake")

# The project reads its tests as trelkepi/tests does: an include file that CTest runs.
PROJECT = """cmake_minimum_required(VERSION 3.16)
project(startlist NONE)
enable_testing()
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_SOURCE_DIR}/tests.cmake)
"""
TESTS = """set(TRELK_STARTUP_CMAKE [==[%(cmake)s]==])
set(TRELK_STARTUP_COMMAND [==[%(python)s;%(script)s]==])
set(TRELK_STARTUP_ENV [==[TRELK_LISTED_BY=ctest]==])
set(TRELK_STARTUP_DIR [==[%(folder)s]==])
include([==[%(reader)s]==])
"""
# The stand-in: two tests, listed as startup_test.py lists its own; what comes before them
# (BEFORE) and how the list ends (LIST_END) make it fail to list.
SCRIPT = """import os, sys, unittest
%(before)s

class Starts(unittest.TestCase):
    def test_one(self):
        self.assertEqual(os.environ["TRELK_LISTED_BY"], "ctest")

    def test_two(self):
        pass


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        %(list_end)s
    else:
        unittest.main()
"""
LISTS = "print('Starts.test_one'); print('Starts.test_two')"


class StartTestList(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Configured once: CTest reads the list from the script anew at each run.
        cls.folder = ScratchFolder("trelk-startlist-")
        cls.addClassCleanup(cls.folder.close)
        folder = cls.folder.path
        cls.script = os.path.join(folder, "starts.py")
        with open(os.path.join(folder, "CMakeLists.txt"), "w") as f:
            f.write(PROJECT)
        with open(os.path.join(folder, "tests.cmake"), "w") as f:
            f.write(TESTS % {"cmake": CMAKE, "python": sys.executable, "script": cls.script, "folder": folder,
                             "reader": READER})
        cls.build = os.path.join(folder, "build")
        subprocess.run([CMAKE, "-S", folder, "-B", cls.build, "-G", "Ninja"], check=True, capture_output=True,
                       timeout=120)

    def run_ctest(self, before="", list_end=LISTS):
        """Runs CTest on the project beside a stand-in script; answers CTest's exit status, each
        test's (name, status) and what CTest printed."""
        with open(self.script, "w") as f:
            f.write(SCRIPT % {"before": before, "list_end": list_end})
        junit = os.path.join(self.folder.path, "results.xml")
        if os.path.exists(junit):
            os.unlink(junit)
        run = subprocess.run([CTEST, "--test-dir", self.build, "--output-on-failure", "--output-junit", junit,
                              "--timeout", "60"], capture_output=True, text=True, timeout=180)
        tests = [(case.get("name"), case.get("status")) for case in ET.parse(junit).getroot().iter("testcase")]
        return run.returncode, tests, run.stdout + run.stderr

    def test_each_listed_test_runs_as_a_test_of_its_own(self):
        status, tests, output = self.run_ctest()
        self.assertEqual(status, 0, output)
        self.assertEqual(tests, [("epi_startup_Starts.test_one", "run"), ("epi_startup_Starts.test_two", "run")],
                         output)

    def test_a_list_that_cannot_be_read_is_a_failed_test(self):
        cases = [
            ("an import that fails", "import trelk_no_such_module", LISTS, "ModuleNotFoundError"),
            ("a name unknown at module level", "NO_SUCH_NAME", LISTS, "NameError"),
            ("names, then a failure", "", LISTS + "; sys.exit(1)", "it ended with: 1"),
            ("no names", "", "pass", "it named no test"),
        ]
        for name, before, list_end, shown in cases:
            with self.subTest(name):
                status, tests, output = self.run_ctest(before, list_end)
                self.assertNotEqual(status, 0, output)
                self.assertEqual(tests, [("epi_startup_list", "fail")], output)
                # The failure says why.
                self.assertIn(shown, output)


if __name__ == "__main__":
    unittest.main()
