"""scripts/host-untouched run from a clone below folders that the test user (nobody) may not pass,
as a clone in root's home folder (0700) lies: a program that
trelkepi/tests/support/run-as-user.sh starts runs as that user and reaches the clone but nothing
else of those folders (which root still reads), what the run writes into the clone's build
folder is kept, and the folders above keep their mode on the host. A clone whose own files are
closed to others is refused before the command with the reason, and so is the script's inner
mode outside the namespace it makes; a run killed with SIGKILL leaves nothing in TMPDIR.
run-as-user.sh names the folder or program that keeps the test user out, and proposes a chmod
only for a path inside the clone.
"""

import os
import re
import shutil
import subprocess
import sys
import unittest

CHECKOUT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(CHECKOUT, "tools"))
from scratch_folder import ScratchFolder  # noqa: E402

SCRIPTS = ["scripts/host-untouched", "trelkepi/tests/support/run-as-user.sh", "scripts/first-closed-folder",
           "scripts/remove-when-closed"]
TEST_USER = 65534
# Marks a folder of make_clone as the mount point of a file system of its own.
MOUNTED = True

# The program run as the test user: who it runs as, a file of the clone it reads, one that root
# made in the run, and which of the files named as its arguments it could open.
PROBE = """#!/bin/sh
id -u
cat "$(dirname "$0")/../marker" "$(dirname "$0")/made"
for file; do
    cat "$file" >/dev/null 2>&1 && echo "opened $file"
done
exit 0
"""
# What host-untouched runs in the clone (as root): a file for the probe, then the probe through
# run-as-user.sh, its output written into the build folder; by full paths ($0 is the clone), as
# ctest names them. Root itself then reads the files beside the way, as its own programs in
# those folders must still run.
RUN = ('echo "made in the run" > "$0"/build/made'
       ' && "$0"/trelkepi/tests/support/run-as-user.sh "$0"/build/probe "$@" > "$0"/build/probe.out'
       ' && cat "$@" > "$0"/build/root.out')


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv") and shutil.which("unshare"),
                     "needs root (a mount namespace, setpriv) to run a program as the test user")
class ClosedAncestors(unittest.TestCase):
    def setUp(self):
        self.top = ScratchFolder.for_test(self, "trelk-closed-clone-")
        self.home = ScratchFolder.for_test(self, "trelk-closed-home-")

    def make_clone(self, *folders, clone_mode=0o755, file_mode=0o644):
        """A clone at top/<folders...>/clone, each folder with the mode given beside its name;
        the top folder is 0700 as mkdtemp makes it. Each folder above the clone also holds a
        file that others may read, as a home folder's files often are (self.beside). A folder
        given as (name, mode, MOUNTED) is the mount point of a file system of its own, as a disk
        mounted in a home folder is: what lies below it is kept in a folder elsewhere
        (self.mounted), which host_untouched mounts there in a namespace of the test's own."""
        path = host = self.top
        self.beside = []
        self.mounted = None
        for name, mode, *mounted in [(None, None)] + list(folders):
            if name:
                path = os.path.join(path, name)
                os.mkdir(os.path.join(host, name))
                host = os.path.join(host, name)
                if mounted:
                    host = ScratchFolder.for_test(self, "trelk-mounted-")
                    self.mounted = (host, path)
                os.chmod(host, mode)
            self.beside.append(os.path.join(path, ".settings"))
            with open(self.on_host(self.beside[-1]), "w") as settings:
                settings.write("kept private by the folders above\n")
            os.chmod(self.on_host(self.beside[-1]), 0o644)
        clone = os.path.join(path, "clone")
        on_host = self.on_host(clone)
        for script in SCRIPTS:
            os.makedirs(os.path.dirname(os.path.join(on_host, script)), exist_ok=True)
            shutil.copy(os.path.join(CHECKOUT, script), os.path.join(on_host, script))
        self.make_probe(os.path.join(on_host, "build", "probe"))
        with open(os.path.join(on_host, "marker"), "w") as marker:
            marker.write("read from the clone\n")
        for folder, _, files in os.walk(on_host):
            os.chmod(folder, clone_mode)
            for name in files:
                executable = os.access(os.path.join(folder, name), os.X_OK)
                os.chmod(os.path.join(folder, name), file_mode | (0o111 & clone_mode if executable else 0))
        return clone

    @staticmethod
    def make_probe(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as probe:
            probe.write(PROBE)
        os.chmod(path, 0o755)

    def on_host(self, path):
        """Where the path of a run lies on the machine, outside the mount of self.mounted."""
        if self.mounted and (path + "/").startswith(self.mounted[1] + "/"):
            return self.mounted[0] + path[len(self.mounted[1]):]
        return path

    def modes_above(self, clone):
        modes = {}
        path = os.path.dirname(clone)
        while path != os.path.dirname(self.top):
            modes[path] = os.stat(self.on_host(path)).st_mode & 0o7777
            path = os.path.dirname(path)
        return modes

    def host_untouched(self, clone, command, home, *arguments, tmpdir=None):
        """The command run in host-untouched by a caller with umask 077, as on a hardened machine."""
        call = [os.path.join(clone, "scripts", "host-untouched"), "sh", "-c", command, clone] + list(arguments)
        if self.mounted:
            call = (["unshare", "--mount", "--propagation", "private", "sh", "-c",
                     'mount --bind "$1" "$2" && shift 2 && exec "$@"', "sh"] + list(self.mounted) + call)
        environment = dict(os.environ, HOME=home)
        if tmpdir:
            environment["TMPDIR"] = tmpdir
        return subprocess.run(call, cwd=self.on_host(clone), env=environment, capture_output=True, text=True,
                              timeout=120, umask=0o077)

    def test_a_program_runs_as_the_test_user_from_below_closed_folders(self):
        # name, the folders between the 0700 top and the clone, whether the top is HOME, the
        # folder that TMPDIR names a folder in (none: TMPDIR unset).
        cases = [
            ("a clone in root's home folder", [], True, None),
            ("a clone in a user's home folder, run with another HOME", [], False, None),
            ("a clone below two closed folders", [("open", 0o755), ("closed", 0o700)], False, None),
            ("a clone below a closed folder in HOME", [("closed", 0o700)], True, None),
            ("TMPDIR in the closed folder above the clone", [], True, "top"),
            ("TMPDIR in a HOME beside the way", [], False, "home"),
            ("a file system mounted on the way below the closed folder",
             [("disk", 0o755, MOUNTED), ("closed", 0o700)], True, None),
        ]
        for name, folders, top_is_home, tmpdir_in in cases:
            with self.subTest(name):
                shutil.rmtree(self.top)
                os.mkdir(self.top, 0o700)
                tmpdir = None
                if tmpdir_in:
                    tmpdir = os.path.join(self.top if tmpdir_in == "top" else self.home, "tmp")
                    os.mkdir(tmpdir)
                    self.addCleanup(shutil.rmtree, tmpdir, ignore_errors=True)
                clone = self.make_clone(*folders)
                before = self.modes_above(clone)
                run = self.host_untouched(clone, RUN, self.top if top_is_home else self.home, *self.beside,
                                          tmpdir=tmpdir)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                # The output was written into the real build folder, and the test user opened
                # the clone's file and the one made in the run but none beside the way to it.
                with open(self.on_host(os.path.join(clone, "build", "probe.out"))) as out:
                    self.assertEqual(out.read(), "%d\nread from the clone\nmade in the run\n" % TEST_USER)
                self.assertEqual(self.modes_above(clone), before)
                with open(self.on_host(os.path.join(clone, "build", "root.out"))) as out:
                    self.assertEqual(out.read(), "kept private by the folders above\n" * len(self.beside))
                for settings in self.beside:
                    self.assertEqual(os.stat(self.on_host(settings)).st_mode & 0o7777, 0o644)

    def test_a_killed_run_leaves_nothing_behind(self):
        clone = self.make_clone()
        tmpdir = ScratchFolder.for_test(self, "trelk-killed-run-")
        # The command lives until its standard input closes, after the run around it is killed.
        run = subprocess.Popen([os.path.join(clone, SCRIPTS[0]), "sh", "-c", "echo ready; cat >/dev/null"],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                               env=dict(os.environ, HOME=self.home, TMPDIR=tmpdir))
        try:
            self.assertEqual(run.stdout.readline(), "ready\n")
            run.kill()
            run.wait(timeout=60)
        finally:
            run.kill()
            run.stdin.close()
            # Ends when the command does.
            run.stdout.read()
            run.stdout.close()
        self.assertEqual(os.listdir(tmpdir), [])

    def test_a_clone_closed_to_others_is_refused_before_the_command(self):
        clone = self.make_clone(clone_mode=0o700, file_mode=0o600)
        run = self.host_untouched(clone, 'touch "$0"/build/ran', self.home)
        self.assertEqual(run.returncode, 2, run.stdout + run.stderr)
        self.assertIn("cannot read %s" % clone, run.stderr)
        self.assertIn("chmod -R o+rX", run.stderr)
        self.assertFalse(os.path.exists(os.path.join(clone, "build", "ran")))

    def test_the_inner_mode_is_refused_outside_its_namespace(self):
        clone = self.make_clone()
        # In a mount namespace of this test's own, so that an inner mode that goes on mounts
        # nothing on the machine; the script runs as a child of the shell, in its namespace.
        script = ('before=$(cat /proc/self/mountinfo); "$0" --inside-namespace "$1" touch "$1/build/ran"; '
                  'echo "status $?"; [ "$before" = "$(cat /proc/self/mountinfo)" ] && echo "mounts unchanged"')
        run = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script,
                              os.path.join(clone, SCRIPTS[0]), clone],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.stdout, "status 2\nmounts unchanged\n", run.stderr)
        self.assertIn("--inside-namespace runs only in the mount namespace", run.stderr)
        self.assertFalse(os.path.exists(os.path.join(clone, "build", "ran")))

    def test_run_as_user_names_what_keeps_the_test_user_out(self):
        # name, the file or folder of the clone closed to others (none: only the 0700 top, above
        # the clone), the program, whether run inside host-untouched, what the message names.
        # A build outside the clone is never to be opened with chmod: a home folder's other files
        # would open with it.
        cases = [
            ("outside host-untouched, below a closed folder", None, "{clone}/build/probe", False,
             ["a folder above it, {top} (mode 700)", "scripts/host-untouched"]),
            ("a build folder made under umask 077", "build", "{clone}/build/probe", True,
             ["its folder {clone}/build has mode 700", "umask 022", "chmod -R o+rX {clone}/build"]),
            ("a program made under umask 077", "build/probe", "{clone}/build/probe", True,
             ["the program has mode 700", "umask 022", "chmod -R o+rX {clone}/build/probe"]),
            ("a build outside the clone, in the closed folder above it", None, "{top}/build/probe", False,
             ["outside the checkout, below {top},", "build inside the checkout or in a folder that others"]),
            ("a build in a closed folder of its own", None, "{home}/build/probe", False,
             ["outside the checkout, below {home},", "build inside the checkout or in a folder that others"]),
            ("a build beside the way that host-untouched opens", None, "{top}/build/probe", True,
             ["outside the checkout, below {top}/build,", "build inside the checkout"]),
        ]
        for name, closed, program, inside, expected in cases:
            with self.subTest(name):
                shutil.rmtree(self.top)
                os.mkdir(self.top, 0o700)
                clone = self.make_clone()
                places = dict(top=self.top, clone=clone, home=self.home)
                program = program.format(**places)
                if not os.path.exists(program):
                    self.make_probe(program)
                if closed:
                    os.chmod(os.path.join(clone, closed), 0o700)
                if inside:
                    run = self.host_untouched(clone, 'exec "$0"/%s "$1"' % SCRIPTS[1], self.home, program)
                else:
                    run = subprocess.run([os.path.join(clone, SCRIPTS[1]), program],
                                         capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, 126, run.stdout + run.stderr)
                for part in expected:
                    self.assertIn(part.format(**places), run.stderr)
                for path in re.findall(r"chmod -R o\+rX (\S+)'", run.stderr):
                    self.assertTrue((path + "/").startswith(clone + "/"), run.stderr)

if __name__ == "__main__":
    unittest.main()
