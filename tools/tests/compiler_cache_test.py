"""cmake/TrelkCompilerCache.cmake: ccache is the compiler launcher where it can make and write its
cache folder, and a user whose home cannot be written (uid 65534, home "/nonexistent") still
builds, without it. A small project that includes the module is configured and built by that
user (the test user when run as root, else the caller), with HOME as each case gives it.
"""

import os
import shutil
import subprocess
import sys
import unittest

CHECKOUT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(CHECKOUT, "tools"))
from scratch_folder import ScratchFolder  # noqa: E402

TEST_USER = 65534
PROJECT = """cmake_minimum_required(VERSION 3.25)
project(probe CXX)
include(%s/cmake/TrelkCompilerCache.cmake)
add_executable(probe probe.cpp)
""" % CHECKOUT


@unittest.skipUnless(shutil.which("ccache") and shutil.which("cmake") and shutil.which("ninja"),
                     "needs ccache, cmake and ninja")
class CompilerCache(unittest.TestCase):
    def setUp(self):
        self.folder = ScratchFolder.for_test(self, "trelk-compiler-cache-")
        os.chmod(self.folder, 0o755)
        self.source = os.path.join(self.folder, "source")
        os.mkdir(self.source)
        with open(os.path.join(self.source, "CMakeLists.txt"), "w") as project:
            project.write(PROJECT)
        with open(os.path.join(self.source, "probe.cpp"), "w") as probe:
            probe.write("int main() { return 0; }\n")

    def as_builder(self, command, home):
        """The command run by the user who builds, with nothing of the caller's ccache settings."""
        environment = {name: value for name, value in os.environ.items()
                       if not name.startswith("CCACHE_") and name != "XDG_CACHE_HOME"}
        environment["HOME"] = home
        if os.geteuid() == 0:
            command = ["setpriv", "--reuid=%d" % TEST_USER, "--regid=%d" % TEST_USER, "--clear-groups"] + command
        return subprocess.run(command, cwd=self.folder, env=environment, capture_output=True, text=True,
                              timeout=120)

    def test_ccache_is_used_only_where_its_cache_folder_can_be_made(self):
        writable_home = os.path.join(self.folder, "home")
        # name, HOME, whether ccache compiles.
        cases = [
            ("a home that cannot be made", "/nonexistent", False),
            ("a home of the user's own", writable_home, True),
        ]
        for name, home, cached in cases:
            with self.subTest(name):
                os.makedirs(writable_home, exist_ok=True)
                build = os.path.join(self.folder, "build-%d" % cached)
                os.mkdir(build)
                if os.geteuid() == 0:
                    for path in (writable_home, build):
                        os.chown(path, TEST_USER, TEST_USER)
                for command in (["cmake", "-S", self.source, "-B", build, "-G", "Ninja"],
                                ["cmake", "--build", build]):
                    run = self.as_builder(command, home)
                    self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                compile_commands = self.as_builder(["ninja", "-C", build, "-t", "commands"], home).stdout
                self.assertEqual("ccache" in compile_commands, cached, compile_commands)
                self.assertEqual(os.path.isdir(os.path.join(home, ".cache", "ccache")), cached)


if __name__ == "__main__":
    unittest.main()
