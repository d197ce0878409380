"""scripts/install-deps against a dpkg database of its own (dpkg-query reads DPKG_ADMINDIR) and
a stand-in apt-get on PATH that records its calls: which packages count as installed, what
is asked of apt, and how a locked package list is waited for. Nothing is installed.
"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from scratch_folder import ScratchFolder  # noqa: E402

INSTALL_DEPS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "install-deps")
LOCK_WAIT = "DPkg::Lock::Timeout=300"

# Package name, its dpkg status, and the field dpkg requires beside that status.
STATUSES = [
    ("done", "install ok installed", ""),
    ("pending", "install ok triggers-pending", "Triggers-Pending: /usr/share/applications"),
    ("awaiting", "install ok triggers-awaited", "Triggers-Awaited: pending"),
    ("held", "hold ok installed", ""),
    ("unconfigured", "install ok half-configured", ""),
    ("unpacked", "install ok unpacked", ""),
    ("removed", "deinstall ok config-files", ""),
    ("broken", "install reinstreq half-installed", ""),
]
INSTALLED = ["done", "pending", "awaiting", "held"]
MISSING = ["unconfigured", "unpacked", "removed", "broken", "unknown"]

# Answers as apt 2.6 gives them; "update" fails with the lock message LOCKED times first.
FAKE_APT = r"""#!/bin/sh
echo "$*" >> "$APT_CALLS"
case " $* " in
    *" update "*)
        count=$(grep -c ' update' "$APT_CALLS")
        if [ "$count" -le "${LOCKED:-0}" ]; then
            echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
            echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
            exit 100
        fi
        if [ -n "${UPDATE_ERROR:-}" ]; then echo "$UPDATE_ERROR" >&2; exit 100; fi ;;
esac
exit 0
"""


class InstallDeps(unittest.TestCase):
    def setUp(self):
        self.work = ScratchFolder.for_test(self, "trelk-install-deps-test-")
        admin = os.path.join(self.work, "dpkg")
        os.mkdir(admin)
        with open(os.path.join(admin, "status"), "w") as status:
            for name, state, extra in STATUSES:
                status.write("Package: %s\nStatus: %s\nVersion: 1\nArchitecture: all\n"
                             "Maintainer: Nobody <nobody@trelk.example>\nDescription: stand-in\n%s\n"
                             % (name, state, extra + "\n" if extra else ""))
        bin_dir = os.path.join(self.work, "bin")
        os.mkdir(bin_dir)
        with open(os.path.join(bin_dir, "apt-get"), "w") as apt:
            apt.write(FAKE_APT)
        os.chmod(os.path.join(bin_dir, "apt-get"), 0o755)
        self.calls = os.path.join(self.work, "apt-calls")
        self.env = dict(os.environ, DPKG_ADMINDIR=admin, APT_CALLS=self.calls,
                        PATH=bin_dir + os.pathsep + os.environ["PATH"])

    def run_install_deps(self, packages, **env):
        return subprocess.run([INSTALL_DEPS] + packages, env=dict(self.env, **env), capture_output=True,
                              text=True, timeout=120)

    def apt_calls(self):
        if not os.path.exists(self.calls):
            return []
        with open(self.calls) as calls:
            return [line.split() for line in calls.read().splitlines()]

    def test_installed_packages_with_triggers_still_to_run_need_nothing(self):
        run = self.run_install_deps(INSTALLED)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(self.apt_calls(), [])

    def test_installs_exactly_the_missing_packages_waiting_for_the_lock(self):
        run = self.run_install_deps(INSTALLED + MISSING)
        if os.geteuid() != 0:
            self.assertEqual(run.returncode, 1)
            self.assertIn("missing packages: " + " ".join(MISSING) + " (run as root", run.stderr)
            return
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        update, install = self.apt_calls()
        self.assertIn("update", update)
        self.assertEqual(install[install.index("install"):], ["install", "-y", "-qq", "--no-install-recommends"] + MISSING)
        for call in (update, install):
            self.assertIn(LOCK_WAIT, call)

    def test_update_is_tried_again_only_while_the_lists_are_locked(self):
        if os.geteuid() != 0:
            self.skipTest("skipped by design: apt is run only as root")
        cases = [
            # (update answers locked, another update error, exit status, update calls, installs)
            (2, "", 0, 3, 1),
            (0, "E: Failed to fetch the package lists", 100, 1, 0),
        ]
        for locked, error, status, updates, installs in cases:
            with self.subTest(locked=locked, error=error):
                if os.path.exists(self.calls):
                    os.unlink(self.calls)
                run = self.run_install_deps(["unknown"], LOCKED=str(locked), UPDATE_ERROR=error)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                calls = self.apt_calls()
                self.assertEqual(sum("update" in call for call in calls), updates, calls)
                self.assertEqual(sum("install" in call for call in calls), installs, calls)
                if error:
                    self.assertIn(error, run.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + ["-v"])
