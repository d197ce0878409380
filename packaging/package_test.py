"""The Debian package that `make package` built, installed with dpkg -i in a throw-away overlay
of the root file system (overlayfs over a tmpfs in a mount namespace of its own, then chroot):
the desktop database trigger makes trelkepi the handler of its scheme, the installed daemon
runs, and dpkg -r leaves nothing of the package behind. The host's own file system is only
read.

    package_test.py <package file>
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

PACKAGE = sys.argv[1] if len(sys.argv) > 1 else ""
VERSION = "7261.2025.1009.1"
# Run inside the chroot: each step prints a marker line the test reads.
SCRIPT = r"""
set -u
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
unset XDG_DATA_DIRS XDG_DATA_HOME XDG_CONFIG_HOME XDG_CURRENT_DESKTOP DISPLAY
dpkg -i /tmp/package.deb >/tmp/dpkg-install.log 2>&1 || { cat /tmp/dpkg-install.log; exit 1; }
echo "handler: $(xdg-mime query default x-scheme-handler/trelk-epi)"
echo "vpn handler: $(xdg-mime query default x-scheme-handler/trelk-vpn)"
echo "version: $(/opt/trelk/epi/trelkPolicyServer version | tr '\n' ' ')"
dpkg -r trelkepi >/tmp/dpkg-remove.log 2>&1 || { cat /tmp/dpkg-remove.log; exit 1; }
echo "after removal handler: $(xdg-mime query default x-scheme-handler/trelk-epi)"
echo "status: $(dpkg-query -W -f='${Status}' trelkepi 2>/dev/null)"
for file in $(cat /tmp/contents); do
    [ -e "$file" ] && [ ! -d "$file" ] && echo "left: $file"
done
[ -e /opt/trelk ] && echo "left: /opt/trelk"
grep -l trelk /usr/share/applications/mimeinfo.cache 2>/dev/null | sed 's/^/left in: /'
exit 0
"""


class Package(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("skipped by design: needs root for the mount namespace, the overlay and chroot")
        if not os.path.isfile(PACKAGE):
            self.skipTest("skipped by design: no package at '%s' (make test builds it with make package when "
                          "dpkg-shlibdeps and lintian are installed)" % PACKAGE)
        self.work = tempfile.mkdtemp(prefix="trelk-package-test-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def test_installs_registers_runs_and_removes_cleanly(self):
        contents = subprocess.run(["dpkg-deb", "--fsys-tarfile", PACKAGE], capture_output=True, check=True).stdout
        names = subprocess.run(["tar", "-t"], input=contents, capture_output=True, check=True).stdout.decode()
        files = ["/" + n.lstrip("./") for n in names.split("\n") if n and not n.endswith("/")]
        self.assertIn("/opt/trelk/epi/trelkepi", files)
        self.assertIn("/usr/share/applications/com.trelk.trelkepi.desktop", files)
        # The new root: an overlay of / whose changes go to a tmpfs that dies with the namespace.
        setup = r"""
            set -eu
            work=$1 package=$2 contents=$3
            mount -t tmpfs package-test "$work"
            mkdir "$work/upper" "$work/overlay" "$work/root"
            mount -t overlay package-test -o "lowerdir=/,upperdir=$work/upper,workdir=$work/overlay" "$work/root"
            mount -t proc proc "$work/root/proc"
            mount --rbind /dev "$work/root/dev"
            mount -t tmpfs tmp "$work/root/tmp"
            cp "$package" "$work/root/tmp/package.deb"
            printf '%s\n' "$contents" > "$work/root/tmp/contents"
            exec chroot "$work/root" sh -c "$4"
        """
        run = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", setup, "setup",
                              self.work, PACKAGE, "\n".join(files), SCRIPT],
                             capture_output=True, text=True, timeout=600)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        lines = run.stdout.split("\n")
        self.assertIn("handler: com.trelk.trelkepi.desktop", lines, run.stdout)
        self.assertIn("vpn handler: com.trelk.trelkepi.desktop", lines, run.stdout)
        version = [line for line in lines if line.startswith("version:")]
        self.assertEqual(version[0].split(), ["version:", "/opt/trelk/epi/trelkPolicyServer", "version", "=", VERSION])
        self.assertIn("after removal handler: ", lines, run.stdout)
        self.assertFalse([line for line in lines if line.startswith("status: install")], run.stdout)
        self.assertEqual([line for line in lines if line.startswith("left")], [], run.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + ["-v"])
