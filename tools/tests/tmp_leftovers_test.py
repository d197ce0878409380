#!/usr/bin/env python3
"""Tests leave nothing in /tmp: one test of each kind that makes folders and files there runs,
as ctest would run it, with a /tmp of its own (a fresh tmpfs in a mount namespace of this
check's), which must be empty once they and every process they left behind have ended. Each
must pass: one that failed or skipped did not make what its kind makes.

    tmp_leftovers_test.py <build folder>

Run as root (a mount namespace); anyone else is told it is skipped (exit 77). The checkout and
the build folder stay where they are, also when they lie below /tmp.
"""

import ctypes
import json
import os
import re
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SKIPPED = 77
# One test of each kind of maker, and what it makes below /tmp.
TESTS = {
    "LaunchParams.Table": "a desktop test program (Qt's runtime folder)",
    "HttpNetworkManager.StatusTable": "the desktop tests' shared test CA, the simulator's record and script",
    "SessionRoad.UntrustedGatewayRefused": "run-as-user.sh's HOME, the shared test CA as the test user",
    "SwellgateTest.PingAnswersOverHttpAndHttps": "a suite's test CA, the simulator's record",
    "PassiveFTPChannel.RealServersRepliesAreRewritten": "the FTP server's folder",
    "gateway_simulator": "the Python simulator's record and its certificates",
    "epi_startup_QuickStarts.test_two_quick_starts_both_arrive": "the desktop demo's folder and the simulator it starts",
    "SessionBusContact.ABusAnswersOnEveryTransportItListensOn": "a dbus-daemon's nonce folder (nonce-tcp)",
    "epi_startup_NoBus.test_the_bus_started_on_the_display_blocks_no_signal_and_goes_with_the_display":
        "the socket of a bus on the machine's session configuration",
}
# How long the processes the tests left behind (scripts/remove-when-closed among them) may
# take to end, on a busy machine.
ORPHANS_WITHIN = 60
PR_SET_CHILD_SUBREAPER = 36


def mount(*args):
    subprocess.run(["mount", *args], check=True)


def fresh_tmp(build, keep):
    """Covers /tmp with an empty tmpfs; the folders of `keep` that lie below it are bound
    into the new one at their places. Answers the top entries of /tmp that lead to them."""
    below = sorted({os.path.realpath(p) for p in keep if os.path.realpath(p).startswith("/tmp/")})
    below = [p for p in below if not any(p.startswith(q + "/") for q in below if q != p)]
    if not below:
        mount("-t", "tmpfs", "-o", "mode=1777", "tmp-leftovers", "/tmp")
        return set()
    # The new tmpfs is made in the build folder (whose own bind, made without its submounts,
    # does not hold it), then moved over /tmp.
    staging = os.path.join(os.path.realpath(build), "tmp-leftovers-staging")
    os.makedirs(staging, exist_ok=True)
    mount("-t", "tmpfs", "-o", "mode=1777", "tmp-leftovers", staging)
    for path in below:
        place = staging + path[len("/tmp"):]
        os.makedirs(place)
        mount("--bind", path, place)
    mount("--move", staging, "/tmp")
    # Its mount point, empty again, is the build folder's.
    os.rmdir(staging)
    return {path[len("/tmp/"):].split("/")[0] for path in below}


def test_list(build):
    # ctest writes its log even when it only lists: into a folder of this namespace's own, not
    # over the log of a run that may be going on.
    os.makedirs(os.path.join(build, "Testing"), exist_ok=True)
    mount("-t", "tmpfs", "tmp-leftovers", os.path.join(build, "Testing"))
    listed = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], capture_output=True, text=True,
                            check=True)
    return {test["name"]: test for test in json.loads(listed.stdout)["tests"]}


def run(test):
    """Runs one test as ctest does; answers (name, "passed"/"skipped"/"failed", output)."""
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    env = {k: v for k, v in os.environ.items() if k not in ("TMPDIR", "TEMP", "TMP")}
    env.update(item.split("=", 1) for item in properties.get("ENVIRONMENT", []))
    try:
        done = subprocess.run(test["command"], cwd=properties.get("WORKING_DIRECTORY"), env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, errors="replace", timeout=properties.get("TIMEOUT", 300))
    except subprocess.TimeoutExpired as timeout:
        return test["name"], "failed", "timed out\n%s" % (timeout.output or "")
    # A Python test that skipped ends 0 and passes for ctest; its summary says so.
    skipped = done.returncode == properties.get("SKIP_RETURN_CODE") or any(
        re.search(pattern, done.stdout) for pattern in properties.get("SKIP_REGULAR_EXPRESSION", [])) or (
        done.returncode == 0 and re.search(r"^OK \(skipped=", done.stdout, re.M))
    return test["name"], "skipped" if skipped else "passed" if done.returncode == 0 else "failed", done.stdout


def collect_orphans():
    """Waits for every process that ended up a child of this one (it is their reaper);
    answers how many were still running at the bound."""
    deadline = time.monotonic() + ORPHANS_WITHIN
    while time.monotonic() < deadline:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return 0
        if pid == 0:
            time.sleep(0.05)
    with os.scandir("/proc") as entries:
        return sum(1 for e in entries if e.name.isdigit() and status_field(e.name, "PPid") == str(os.getpid()))


def status_field(pid, field):
    try:
        with open("/proc/%s/status" % pid) as status:
            for line in status:
                if line.startswith(field + ":"):
                    return line.split()[1]
    except OSError:
        pass
    return None


def inside(build):
    kept = fresh_tmp(build, [SOURCE, build])
    # Processes the tests leave behind (remove-when-closed leaves the test's process tree on
    # purpose) become children of this one, to be waited for before /tmp is looked at.
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        print("tmp_leftovers: prctl: %s" % os.strerror(ctypes.get_errno()))
        return 1
    tests = test_list(build)
    missing = [name for name in TESTS if name not in tests]
    if missing:
        print("tmp_leftovers: no such test in %s: %s" % (build, ", ".join(missing)))
        return 1
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(run, [tests[name] for name in TESTS]))
    still_running = collect_orphans()
    failed = False
    for name, outcome, output in results:
        print("%-50s %-8s %s" % (name, outcome, TESTS[name]))
        # One that skipped made nothing here: its kind went unchecked.
        failed = failed or outcome != "passed"
        if outcome != "passed":
            print(output)
    if still_running:
        print("tmp_leftovers: %d processes the tests started were still running after %d s"
              % (still_running, ORPHANS_WITHIN))
        failed = True
    left = sorted(entry for entry in os.listdir("/tmp") if entry not in kept)
    for entry in left:
        path = os.path.join("/tmp", entry)
        print("left in /tmp: %s (owner uid %d)" % (path, os.lstat(path).st_uid))
        for root, folders, files in os.walk(path):
            for name in sorted(folders + files):
                print("    " + os.path.join(root, name))
    return 1 if failed or left else 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--inside":
        return inside(os.path.abspath(sys.argv[2]))
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if os.geteuid() != 0:
        print("tmp_leftovers: skipped: needs root for a mount namespace with a /tmp of its own")
        return SKIPPED
    return subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable,
                           os.path.abspath(__file__), "--inside", sys.argv[1]]).returncode


if __name__ == "__main__":
    sys.exit(main())
