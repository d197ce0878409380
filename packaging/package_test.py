"""The Debian package that `make package` built, installed with dpkg -i in a throw-away overlay
of the root file system (overlayfs over a tmpfs in a mount namespace of its own, then chroot):
the desktop database trigger makes trelkepi the handler of its scheme, the installed daemon
runs, dpkg -r leaves nothing of the package behind but the daemon's log, and dpkg --purge
takes that too; /opt stays, and so does what others put into /opt/trelk. The control file
names the packages of every library the binaries link. The host's own file system is only
read.

    package_test.py <package file>
"""

import glob
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from scratch_folder import ScratchFolder  # noqa: E402

PACKAGE = sys.argv[1] if len(sys.argv) > 1 else ""
VERSION = "7261.2025.1009.1"
# Run inside the chroot: each step prints a marker line the test reads.
SCRIPT = r"""
set -u
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
unset XDG_DATA_DIRS XDG_DATA_HOME XDG_CONFIG_HOME XDG_CURRENT_DESKTOP DISPLAY
run() { "$@" >/tmp/dpkg.log 2>&1 || { echo "failed: $*"; cat /tmp/dpkg.log; exit 1; }; }
logs() { for log in /var/log/policyserver*; do [ -e "$log" ] && echo "$1: $log"; done; }
# A machine whose /opt holds nothing else, and no log of an earlier daemon.
rm -rf /opt /var/log/policyserver* && mkdir -m 0755 /opt
run dpkg -i /tmp/package.deb
echo "handler: $(xdg-mime query default x-scheme-handler/trelk-epi)"
echo "vpn handler: $(xdg-mime query default x-scheme-handler/trelk-vpn)"
# Run as root, the daemon starts its log in /var/log; the rotated copy is made by hand, and a
# file of another program that shares the log's name as a prefix must outlive the purge.
echo "version: $(/opt/trelk/epi/trelkPolicyServer version | tr '\n' ' ')"
echo rotated > /var/log/policyserver.log.bak
echo foreign > /var/log/policyserver.log.other
run dpkg -r trelkepi
echo "after removal handler: $(xdg-mime query default x-scheme-handler/trelk-epi)"
echo "status: $(dpkg-query -W -f='${Status}' trelkepi 2>/dev/null)"
for file in $(cat /tmp/contents); do
    [ -e "$file" ] && [ ! -d "$file" ] && echo "left: $file"
done
[ -e /opt/trelk ] && echo "left: /opt/trelk"
[ -d /opt ] || echo "gone: /opt"
grep -l trelk /usr/share/applications/mimeinfo.cache 2>/dev/null | sed 's/^/left in: /'
logs removed
run dpkg --purge trelkepi
logs purged
# A machine without /opt; the machine's flags file in /opt/trelk is the administrator's. The
# desktop's and the manual's triggers were seen to run above.
rm -rf /opt
run dpkg --no-triggers -i /tmp/package.deb
echo ALLOW_HTTP_SERVERS=0 > /opt/trelk/trelk_epi.conf
run dpkg --no-triggers --purge trelkepi
find /opt | sort | sed 's/^/second round: /'
exit 0
"""


def names(relations):
    """The package names of a control file's relation field, alternatives included."""
    return {alternative.split("(")[0].strip() for relation in relations.split(",")
            for alternative in relation.split("|") if alternative.strip()}


def linked_libraries(program):
    """The sonames an ELF file links directly (its NEEDED entries)."""
    dynamic = subprocess.run(["objdump", "-p", program], capture_output=True, text=True, check=True).stdout
    return [line.split()[1] for line in dynamic.split("\n") if line.strip().startswith("NEEDED")]


def owning_package(soname):
    """The package of the library the dynamic linker finds for a soname on this machine."""
    cache = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True, check=True).stdout
    paths = [line.split(" => ")[1] for line in cache.split("\n")
             if line.strip().startswith(soname + " (") and "x86-64" in line]
    if not paths:
        return "(no library %s on this machine)" % soname
    real = os.path.realpath(paths[0])
    # With the merged /usr a library may be known to dpkg under /lib or /usr/lib.
    for path in (paths[0], real, real[4:] if real.startswith("/usr/") else "/usr" + real):
        found = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True)
        if found.returncode == 0:
            return found.stdout.split(": ")[0].split(",")[0].split(":")[0].strip()
    return "(no package holds %s)" % real


class Package(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("skipped by design: needs root for the mount namespace, the overlay and chroot")
        if not os.path.isfile(PACKAGE):
            # A package of another name beside it was built all the same: this test would
            # otherwise pass without having installed anything.
            built = sorted(glob.glob(os.path.join(os.path.dirname(PACKAGE) or ".", "trelkepi_*.deb")))
            self.assertEqual(built, [], "no package at '%s', but one of another name: run make package" % PACKAGE)
            self.skipTest("skipped by design: no package at '%s' (make test builds it with make package when "
                          "dpkg-shlibdeps and lintian are installed)" % PACKAGE)
        self.work = ScratchFolder.for_test(self, "trelk-package-test-")

    def test_control_names_the_libraries_the_binaries_link(self):
        fields = subprocess.run(["dpkg-deb", "-f", PACKAGE, "Depends", "Recommends"], capture_output=True,
                                text=True, check=True).stdout
        control = dict(line.split(": ", 1) for line in fields.strip().split("\n"))
        depends, recommends = names(control["Depends"]), names(control.get("Recommends", ""))
        root = os.path.join(self.work, "root")
        subprocess.run(["dpkg-deb", "-x", PACKAGE, root], check=True)
        programs = [os.path.join(root, "opt/trelk/epi", name) for name in ("trelkepi", "trelkPolicyServer")]
        needed = {library for program in programs for library in linked_libraries(program)}
        self.assertTrue({"libcrypto.so.3", "libQt5Core.so.5", "libc.so.6"} <= needed, needed)
        unnamed = {library: owner for library, owner in ((library, owning_package(library)) for library in needed)
                   if owner not in depends}
        self.assertEqual(unnamed, {}, control["Depends"])
        # libssl3 also holds libcrypto; Depends names it whichever of the two a program links.
        self.assertIn("libssl3", depends)
        # The programs reach the session bus through Qt's D-Bus module alone, not the bus library
        # below it.
        self.assertNotIn("libdbus-1.so.3", needed)
        self.assertNotIn("libdbus-1-3", depends)
        # On X11 the programs run without the Wayland platform plugin.
        self.assertIn("qtwayland5", recommends)
        self.assertNotIn("qtwayland5", depends)
        # A launch needs a session bus, which Debian's virtual packages stand for.
        self.assertIn("default-dbus-session-bus | dbus-session-bus",
                      [relation.strip() for relation in control["Recommends"].split(",")])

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
        self.assertEqual([line for line in lines if line.startswith(("left", "gone"))], [], run.stdout)
        # Policy keeps logs until the purge, and the purge takes only the daemon's own.
        self.assertEqual([line for line in lines if line.startswith(("removed:", "purged:"))],
                         ["removed: /var/log/policyserver.log", "removed: /var/log/policyserver.log.bak",
                          "removed: /var/log/policyserver.log.other", "purged: /var/log/policyserver.log.other"],
                         run.stdout)
        self.assertEqual([line for line in lines if line.startswith("second round:")],
                         ["second round: /opt", "second round: /opt/trelk", "second round: /opt/trelk/trelk_epi.conf"],
                         run.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + ["-v"])
