"""The sanitizer options that `make test` runs the tests with make a report fail its test, also
one that comes after a GoogleTest test skipped: CTest takes a test that printed "[  SKIPPED ]"
for skipped whatever its exit status, so a leak found at the exit of a skipped test, or
undefined behaviour in a destructor after it, must end the program with a signal, never with a
status. Read from `make -n test`, and tried on a small sanitized project of its own.

Run with CMAKE and CTEST set to CMake's programs (CTest does).
"""

import os
import re
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKOUT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(CHECKOUT, "tools"))
from scratch_folder import ScratchFolder  # noqa: E402
CMAKE = os.environ.get("CMAKE", "cmake")
CTEST = os.environ.get("CTEST", "ctest")
# Without the flags of a make that runs this test (make test), whose job server is not ours.
MAKE_ENV = {name: value for name, value in os.environ.items() if name not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}

PROJECT = """cmake_minimum_required(VERSION 3.16)
project(reports CXX)
find_package(GTest REQUIRED)
enable_testing()
add_executable(reports reports.cpp)
target_compile_options(reports PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=undefined)
target_link_options(reports PRIVATE -fsanitize=address,undefined)
target_link_libraries(reports GTest::gtest_main)
include(GoogleTest)
gtest_discover_tests(reports)
"""
# The fault comes after the test has said it skipped: a leak that LeakSanitizer finds at exit,
# an overflow in a destructor that runs after main.
SOURCE = r"""#include <gtest/gtest.h>
#include <climits>
#include <cstdlib>
volatile int largest = INT_MAX;
volatile int overflowed = 0;
struct AfterMain {
    ~AfterMain() { if (std::getenv("REPORTS_OVERFLOW")) overflowed = largest + 1; }
} afterMain;
TEST(Reports, SkipsAfterItsFault)
{
    if (std::getenv("REPORTS_LEAK"))
        static_cast<void>(new int[4]);
    GTEST_SKIP() << "skipped after the fault";
}
TEST(Reports, Skips) { GTEST_SKIP() << "skipped"; }
"""


def make_test_options():
    """The sanitizer variables of the line of `make test` that runs ctest."""
    run = subprocess.run(["make", "-n", "-s", "--no-print-directory", "test"], cwd=CHECKOUT, env=MAKE_ENV,
                         capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        raise AssertionError("make -n test failed: " + run.stderr)
    for line in run.stdout.replace("\\\n", " ").splitlines():
        if re.search(r"\bctest\b", line):
            return dict(re.findall(r"\b((?:A|UB|L)SAN_OPTIONS)=(\S+)", line))
    raise AssertionError("make -n test runs no ctest:\n" + run.stdout)


class SanitizerReports(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.options = make_test_options()
        cls.folder = ScratchFolder("trelk-reports-")
        cls.addClassCleanup(cls.folder.close)
        folder = cls.folder.path
        with open(os.path.join(folder, "CMakeLists.txt"), "w") as f:
            f.write(PROJECT)
        with open(os.path.join(folder, "reports.cpp"), "w") as f:
            f.write(SOURCE)
        cls.build = os.path.join(folder, "build")
        for step in ([CMAKE, "-S", folder, "-B", cls.build, "-G", "Ninja"], [CMAKE, "--build", cls.build]):
            run = subprocess.run(step, capture_output=True, text=True, timeout=300)
            if run.returncode != 0:
                raise AssertionError(" ".join(step) + " failed:\n" + run.stdout + run.stderr)

    def statuses(self, fault):
        """Each test's status in CTest's JUnit report ("run", "fail", "skipped" ...), with what
        CTest printed, for a run with `make test`'s options and the fault named (or none)."""
        env = dict(os.environ)
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "REPORTS_LEAK", "REPORTS_OVERFLOW"):
            env.pop(name, None)
        env.update(self.options)
        if fault:
            env[fault] = "1"
        junit = os.path.join(self.folder.path, "results.xml")
        run = subprocess.run([CTEST, "--test-dir", self.build, "--output-on-failure", "--output-junit", junit,
                              "--timeout", "120"], env=env, capture_output=True, text=True, timeout=300)
        tests = {case.get("name"): case.get("status") for case in ET.parse(junit).getroot().iter("testcase")}
        return tests, run.stdout + run.stderr

    def test_make_test_sets_the_sanitizer_options(self):
        self.assertIn("ASAN_OPTIONS", self.options)
        self.assertIn("UBSAN_OPTIONS", self.options)

    def test_a_report_after_a_skip_fails_the_test(self):
        for fault, report in (("REPORTS_LEAK", "LeakSanitizer"), ("REPORTS_OVERFLOW", "signed integer overflow")):
            with self.subTest(fault):
                tests, output = self.statuses(fault)
                self.assertEqual("fail", tests.get("Reports.SkipsAfterItsFault"), output)
                self.assertIn(report, output)

    def test_a_skip_without_a_report_stays_a_skip(self):
        tests, output = self.statuses(None)
        self.assertEqual({"Reports.SkipsAfterItsFault": "notrun", "Reports.Skips": "notrun"}, tests, output)


if __name__ == "__main__":
    unittest.main()
