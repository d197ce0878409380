"""scripts/host-untouched, which `make test`, `make demo` and `make demo-tunnel` run in: the
daemon started as root writes its log to "/var/log" inside, and the places a root run could
write to ("/var/log", "/opt", "/usr/local", HOME) keep the modification times and sizes of
their entries, two levels down, outside.

Run with TRELK_POLICY_SERVER (the built daemon) set."""

import os
import subprocess
import sys
import unittest

DAEMON = os.environ["TRELK_POLICY_SERVER"]
WRAPPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "host-untouched")
PLACES = ["/var/log", "/opt", "/usr/local", os.path.expanduser("~")]
SESSION = "0123456789abcdef0123456789abcdef"


def snapshot(depth=2):
    """(path -> (modification time, size)) of each place and its entries, `depth` levels down."""
    seen = {}

    def visit(path, level):
        try:
            info = os.lstat(path)
        except FileNotFoundError:
            return
        seen[path] = (info.st_mtime_ns, info.st_size)
        if level < depth and os.path.isdir(path) and not os.path.islink(path):
            for name in os.listdir(path):
                visit(os.path.join(path, name), level + 1)
    for place in PLACES:
        visit(place, 0)
    return seen


class HostUntouched(unittest.TestCase):
    def test_a_root_daemon_writes_only_inside(self):
        if os.geteuid() != 0:
            self.skipTest("skipped by design: only a root run can write to these places")
        before = snapshot()
        # The daemon's log lines inside, before and after one root run with a made folder in
        # each place, so the run writes for certain.
        # Read through a pipe, grep counts 0 where the log does not exist yet (a new machine).
        script = ('count() { cat /var/log/policyserver.log 2>/dev/null | grep -c "Policyserver version"; }; '
                  'echo before $(count); "$0" run https://127.0.0.1:1 %s </dev/null; echo after $(count); '
                  'mkdir -p /opt/trelk/Inspectors /usr/local/trelk-probe "$HOME/.TrelkCorp"; '
                  'echo probe > "$HOME/.TrelkCorp/probe"' % SESSION)
        run = subprocess.run([WRAPPER, "sh", "-c", script, DAEMON], capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        counts = dict(line.split() for line in run.stdout.split("\n") if line.startswith(("before", "after")))
        self.assertEqual(int(counts["after"]), int(counts["before"]) + 1, run.stdout)
        after = snapshot()
        changed = sorted(path for path in set(before) | set(after) if before.get(path) != after.get(path))
        self.assertEqual(changed, [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + ["-v"])
