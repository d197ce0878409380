"""trelkepi as the browser and the desktop start it: the built binary, each case on a session
bus of its own (dbus-run-session), on the offscreen platform, with a temporary HOME.

Run with TRELK_EPI (the binary) and TRELK_DESKTOP_FILE (the build tree's desktop file) set;
`python3 startup_test.py <TestClass>[.<test>]` runs a group or one test of it; `--list` names
every test, each of which CTest runs as a test of its own (support/startup_tests.cmake).
"""

import ctypes
import glob
import json
import os
import re
import select
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest
from xml.etree import ElementTree

BINARY = os.environ["TRELK_EPI"]
DESKTOP_FILE = os.environ.get("TRELK_DESKTOP_FILE", "")
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import display_server  # noqa: E402
import epi_demo  # noqa: E402  (the demo's trust store, user and namespace)
import session_bus  # noqa: E402
from scratch_folder import ScratchFolder  # noqa: E402
SERVICE = "com.trelk.trelkepi"
PATH = "/com/trelk/trelkepi"
# A launch the program refuses: an unknown scheme, which the refusal's log line names.
REFUSED = "other-scheme://gateway/launch?sid=1"
REFUSAL = "Unsupported external protocol handler request "
# The local time that begins each log line: "2025-01-31, 9:05:07:123".
LOG_TIME = re.compile(r"(\d{4})-(\d\d)-(\d\d), ?(\d+):(\d\d):(\d\d):(\d{3}),")


def log_time(line):
    """The local time that begins a log line, in seconds since the epoch (to the
    millisecond); None for a line without one."""
    match = LOG_TIME.match(line)
    if not match:
        return None
    year, month, day, hour, minute, second, milli = (int(field) for field in match.groups())
    return time.mktime((year, month, day, hour, minute, second, 0, 0, -1)) + milli / 1000


def refused(name):
    """A refused launch URI whose scheme tells it apart in the log."""
    return "refused-%s://gateway/launch" % name


def launch(tag, port, server="127.0.0.1"):
    """A launch of the gateway at port that passes the program's checks; its session id ends
    in tag (its name in the log)."""
    return "trelk-epi://x?server=%s&port=%d&protocol=https&sid=%s" % (server, port, "c" * 24 + tag.rjust(8, "0"))
NOBODY = 65534
# Run as a person runs the program: as root, everything goes to the unprivileged user.
AS_USER = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"] if os.geteuid() == 0 else []
LOCALES = ["de_DE", "es_ES", "fr_FR", "ja_JP", "ko_KR", "ru_RU", "zh_CN", "zh_TW"]
# The empty platform data of Activate and Open, typed: gdbus takes an untyped argument's type
# from the program's introspection data, and sends it as a string when a program that a busy
# machine still starts has not answered for it in time.
NO_PLATFORM_DATA = "@a{sv} {}"
# How long a wait for a state gives a sanitizer build on a busy machine before it fails: the
# waits end as soon as the state is there. A wait for the program (Progress) gives it that long
# from its last log line instead: on a loaded machine each of its steps may take a share of it.
STATE_WAIT = 60
# How many inspection sessions an instance runs at once.
MAX_INSPECTIONS = 20
# tgkill(2), which Python does not wrap: a signal to one thread of a process.
LIBC = ctypes.CDLL(None, use_errno=True)
SYS_TGKILL = 234  # x86-64
# The log line just before the trusted-site question shows.
TRUST_QUESTION = "Asking the user: Trelk Endpoint Inspector - Security Warning"


def read_log(path):
    """The program's log at path; empty before it has one."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def log_size(path):
    try:
        return os.path.getsize(path)
    except FileNotFoundError:
        return 0


class Progress:
    """How far a program has come, as its log grows. A wait bounded by it runs out once the log
    has not grown for STATE_WAIT seconds (counted from the wait's start at first): a start that
    goes through a bus start, a question and a sanitizer's exit, each slow on a loaded machine,
    has that long for each step, and one that stalls fails that long after its last line."""

    def __init__(self, log_path):
        self.log_path = log_path
        self.size = log_size(log_path)
        self.deadline = time.monotonic() + STATE_WAIT

    def ran_out(self):
        size = log_size(self.log_path)
        if size != self.size:
            self.size, self.deadline = size, time.monotonic() + STATE_WAIT
        return time.monotonic() >= self.deadline


def wait_progressing(condition, log_path):
    """Waits until condition() holds, bounded by the Progress of the log at log_path; False
    when it ran out first."""
    progress = Progress(log_path)
    while not condition():
        if progress.ran_out():
            return False
        time.sleep(0.05)
    return True


def where_it_stands(pid, log_path):
    """What tells where a program that stopped moving stands: its log's last lines and, where
    gdb is there, its threads' stacks."""
    try:
        with open(log_path, errors="replace") as f:
            told = "its log ends:\n" + "".join(f.readlines()[-12:])
    except FileNotFoundError:
        told = "no log\n"
    if shutil.which("gdb"):
        try:
            stacks = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt 20"],
                                    capture_output=True, text=True, timeout=STATE_WAIT).stdout
            frames = (line for line in stacks.splitlines() if line.startswith(("#", "Thread")))
            told += "its threads:\n" + "\n".join(frames)
        except subprocess.TimeoutExpired:
            told += "gdb did not answer\n"
    return told


def finish(child, log_path, stdin=None):
    """child.communicate(stdin) bounded by the Progress of the log at log_path: the wait for a
    program's end counts from its last line, which its sanitizer's exit follows."""
    progress = Progress(log_path)
    while True:
        try:
            return child.communicate(input=stdin, timeout=0.2)
        except subprocess.TimeoutExpired:
            stdin = None  # sent with the first call
            if progress.ran_out():
                raise AssertionError("%s still runs %d s after its last log line; %s" % (
                    shlex.join(child.args), STATE_WAIT, where_it_stands(child.pid, log_path))) from None


def answer_question(log_path, display, title, key):
    """Presses key in the window named title on the X server display until the program logs the
    user's answer (a key that comes before the dialog has the focus is lost). Bounded by the
    program's progress: the keys have STATE_WAIT from the question's line, however long the
    program took to ask. False when the question never came or took no key."""
    answered = read_log(log_path).count("The user answered")

    def pressed():
        if read_log(log_path).count("The user answered") > answered:
            return True
        subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title, "windowfocus", "--sync", "key",
                        "--clearmodifiers", key],
                       env=dict(os.environ, DISPLAY=display), capture_output=True, timeout=20)
        time.sleep(0.5)
        return False
    return wait_progressing(pressed, log_path)


def pending_for_process(pid):
    """The signals pending for the process `pid` as a whole (its "ShdPnd" mask); None once it
    has gone."""
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("ShdPnd:"):
                    return int(line.split()[1], 16)
    except (FileNotFoundError, ProcessLookupError):
        return None
    return None


def wait_until_taken(pid, number):
    """Waits until the process `pid` has taken the signal `number` sent to it (it no longer
    waits for it), or has gone. Which of two pending ending signals a program takes first is
    the kernel's choice (the lowest number), so a signal meant to come second is sent only
    once the first was taken."""
    deadline = time.monotonic() + STATE_WAIT
    while True:
        pending = pending_for_process(pid)
        if pending is None or not pending & (1 << (number - 1)):
            return
        if time.monotonic() >= deadline:
            raise AssertionError("the signal %d was never taken within %d s" % (number, STATE_WAIT))
        time.sleep(0.001)


def bound_over(source, target):
    """The prefix that runs a command in a mount namespace of its own with source bound over
    target (needs root); a failed mount ends it with 99. Each command runs the next in its own
    place: the last one has the pid of the process started with the prefix."""
    return ["unshare", "--mount", "sh", "-c",
            'mount --make-rprivate / && mount --bind "$0" "$1" || exit 99; shift; exec "$@"', source, target]


# The row that this run runs alone of a table test (rows()), by the test's name
# ("<TestClass>.<test>"), as the command line names it: "<TestClass>.<test>/<row>".
ONLY_ROWS = {}


def rows(*names):
    """Declares the rows of a table test by name: --list names each as a test of its own
    ("<TestClass>.<test>/<row>"), so that CTest's limit bounds each row alone; the test runs
    the rows for which runs_row() says so."""
    def declare(test):
        test.rows = names
        return test
    return declare


def runs_row(case, name):
    """Whether case, a test declared with rows(), runs its row name in this run: every row,
    unless the run names one."""
    test = case.id().split(".", 1)[1]
    assert name in getattr(case, case._testMethodName).rows, "%s declares no row %r" % (test, name)
    return ONLY_ROWS.get(test, name) == name


def road(startable):
    """The row of a table test that a desktop with (startable) or without the program's service
    file runs: the launch goes to the instance through Open, or through the hand-over signal."""
    return "open" if startable else "hand-over"


def held(case, pid):
    """A process handle on pid, closed and, should the process still run, killed when case
    ends: a process this test did not start is signalled through it alone, for its number may
    name another process once it has ended, the handle never does."""
    return hold(case, os.pidfd_open(pid))


def hold(case, handle):
    """held() of a process handle already open."""
    case.addCleanup(os.close, handle)

    def kill():
        try:
            signal.pidfd_send_signal(handle, signal.SIGKILL)
        except ProcessLookupError:
            pass  # ended and collected already
    case.addCleanup(kill)
    return handle


def demo_with_gateway(case, script=None, options=()):
    """A demo of case's own (epi_demo.Demo, closed with case) and its gateway simulator over
    HTTPS, answering as script says (the simulator's --script, as a dict) when given, with the
    simulator's further options: programs that the demo runs in its namespace trust the
    simulator's certificate. Needs root."""
    demo = epi_demo.Demo(os.environ["TRELK_BUILD_DIR"], None, True)
    case.addCleanup(demo.close)
    certs = demo.trust_store()
    options = list(options)
    if script is not None:
        path = demo.path("gateway.json")
        with open(path, "w") as f:
            json.dump(script, f)
        options += ["--script", path]
    return demo, demo.start_gateway(certs, options)


def base_env(home):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "QT_QPA_PLATFORM": "offscreen",
           "LANG": "C", "XDG_RUNTIME_DIR": home,
           # Standard error is the program's own: no list of the suppressions used.
           "LSAN_OPTIONS": "suppressions=%s:print_suppressions=0" % os.path.join(HERE, "support", "qt.supp"),
           # A sanitizer report must not pass for one of the statuses the cases expect: it ends
           # the program with SIGABRT (as make test's options have it), whatever options the run
           # was given.
           "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":abort_on_error=1",
           "UBSAN_OPTIONS": os.environ.get("UBSAN_OPTIONS", "") + ":abort_on_error=1"}
    return env


class Desktop:
    """A temporary HOME and a private session bus; commands run inside that session."""

    def __init__(self, bus=True, data_dirs=None, bus_runner=None):
        """bus_runner(env): the command prefix that the bus runs behind, with the programs it
        starts (the demo's namespace, say); the program's user's alone unless given."""
        self.folder = ScratchFolder("trelkepi-home-")
        self.home = self.folder.path
        if AS_USER:
            os.chown(self.home, NOBODY, NOBODY)
        self.env = base_env(self.home)
        # The bus starts services from dbus-1/services below data_dirs alone, and GIO finds
        # desktop files below them, as below a desktop's XDG_DATA_DIRS.
        if data_dirs:
            self.env["XDG_DATA_DIRS"] = data_dirs
        self.bus = None
        self.daemon = None
        if bus:
            # Admits every user, as a shared session bus may (root plays the other user).
            self.bus = session_bus.SessionBus(self.home, [os.path.join(data_dirs, "dbus-1", "services")]
                                              if data_dirs else [], other_users=True,
                                              prefix=bus_runner(self.env) if bus_runner else AS_USER,
                                              env=self.env)
            # The daemon, kept for the whole case: its address is ours.
            self.daemon = self.bus.process
            self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        self.log_path = os.path.join(self.home, ".TrelkCorp", "epi.log")
        self.children = []
        # Files the children write to, closed with the desktop.
        self.files = []

    def close(self):
        for child in self.children:
            if child.poll() is None:
                child.kill()
                child.wait()
            for stream in (child.stdin, child.stdout, child.stderr):
                if stream is not None:
                    stream.close()
        for stream in self.files:
            stream.close()
        if self.bus is not None:
            self.bus.close()
        self.folder.close()

    def start(self, *args, env=None, prefix=(), **kwargs):
        """The program with args; prefix: the commands it runs behind, each of which runs the
        next in its own place."""
        child = subprocess.Popen(list(prefix) + AS_USER + [BINARY, *args], env=env or self.env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)
        self.children.append(child)
        return child

    def run(self, *args, env=None):
        child = self.start(*args, env=env)
        out, err = self.finish(child)
        return child.returncode, err

    def finish(self, child, stdin=None):
        """child.communicate(stdin), bounded by the progress of this HOME's log (finish)."""
        return finish(child, self.log_path, stdin)

    def ended(self, child):
        """child's status once it has ended, bounded as finish is."""
        self.finish(child)
        return child.returncode

    def wait(self, condition):
        """Waits until condition() holds, bounded by the progress of this HOME's log; False when
        that ran out first."""
        return wait_progressing(condition, self.log_path)

    def call(self, *args):
        # Longer than any bound a command is given itself, which then reports what it waited for.
        return subprocess.run(AS_USER + list(args), env=self.env, capture_output=True, text=True,
                              timeout=2 * STATE_WAIT)

    def trust(self, *sites):
        """Writes the user's trusted-site list: the sites, always trusted."""
        trelk = os.path.join(self.home, ".TrelkCorp")
        os.makedirs(trelk, exist_ok=True)
        listed = os.path.join(trelk, "trusted_sites.xml")
        with open(listed, "w") as f:
            f.write('<?xml version="1.0" encoding="utf-8"?>\n<version>1.0</version><sites>%s</sites>'
                    % "".join("<site>%s</site>" % site for site in sites))
        if AS_USER:
            for path in (trelk, listed):
                os.chown(path, NOBODY, NOBODY)

    def log(self):
        return read_log(self.log_path)

    def wait_for_log(self, text):
        return self.wait(lambda: text in self.log())

    def wait_for_owner(self, child):
        """Waits until some process owns the service name; False at once when child, the
        start that should take it, ends first."""
        owned = []

        def settled():
            result = self.call("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                               "--object-path", "/org/freedesktop/DBus",
                               "--method", "org.freedesktop.DBus.NameHasOwner", SERVICE)
            owned[:] = ["true" in result.stdout]
            return owned[0] or child.poll() is not None
        return self.wait(settled) and owned[0]

    def owner(self):
        """The unique name that owns the service name now; None when none does."""
        result = self.call("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                           "--object-path", "/org/freedesktop/DBus",
                           "--method", "org.freedesktop.DBus.GetNameOwner", SERVICE)
        unique = re.search(r"'(:[0-9.]+)'", result.stdout)
        return unique.group(1) if unique else None

    def queued_for(self, unique):
        """How many messages the bus holds for the connection unique that it has not yet
        written to that connection's socket (the bus's own statistics)."""
        result = self.call("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                           "--object-path", "/org/freedesktop/DBus",
                           "--method", "org.freedesktop.DBus.Debug.Stats.GetConnectionStats", unique)
        queued = re.search(r"'OutgoingMessages': <uint32 (\d+)>", result.stdout)
        assert queued, "no statistics of %s: %s" % (unique, result.stderr)
        return int(queued.group(1))

    def log_time_of(self, text=""):
        """The time of the program's first log line that holds text: the program's own clock,
        which leaves out how long this machine took to load the program and to end it."""
        for line in self.log().splitlines():
            if text in line and log_time(line) is not None:
                return log_time(line)
        raise AssertionError("no log line holds %r:\n%s" % (text, self.log()))

    def monitor(self, *rules):
        """dbus-monitor of the hand-over interface (and further match rules); returns the
        process (stdout is its log)."""
        out = open(os.path.join(self.home, "monitor.txt"), "w")
        self.files.append(out)
        mon = subprocess.Popen(AS_USER + ["dbus-monitor", "--session", "interface='%s.interface'" % SERVICE]
                               + list(rules),
                               stdout=out, stderr=subprocess.DEVNULL, env=self.env)
        self.children.append(mon)
        # dbus-monitor prints the loss of its own name once it has become a monitor: what
        # comes after that is seen.
        deadline = time.monotonic() + STATE_WAIT
        while "member=NameLost" not in self.monitored():
            assert mon.poll() is None and time.monotonic() < deadline, "dbus-monitor never started"
            time.sleep(0.05)
        return mon

    def monitored(self):
        with open(os.path.join(self.home, "monitor.txt")) as f:
            return f.read()


class Case(unittest.TestCase):
    bus = True

    def setUp(self):
        self.desk = Desktop(bus=self.bus)
        self.addCleanup(self.desk.close)

    def first_instance(self, *args):
        child = self.desk.start(*args)
        self.assertTrue(self.desk.wait_for_owner(child), "the first start never took the name")
        return child


class NoRequest(Case):
    def test_ends_after_ten_seconds_and_activate_or_empty_open_change_nothing(self):
        child = self.first_instance()
        self.desk.call("gdbus", "call", "--session", "--dest", SERVICE, "--object-path", PATH,
                       "--method", "org.freedesktop.Application.Activate", NO_PLATFORM_DATA)
        self.desk.call("gdbus", "call", "--session", "--dest", SERVICE, "--object-path", PATH,
                       "--method", "org.freedesktop.Application.Open", "@as []", NO_PLATFORM_DATA)
        self.desk.finish(child)
        self.assertEqual(child.returncode, 0)
        # By the program's own clock, from its first log line (before the timer starts) to the
        # timer's quit: the ten seconds, and not a later end.
        lived = self.desk.log_time_of("Qutting application because no valid session exist") - self.desk.log_time_of()
        self.assertGreater(lived, 9.5)
        self.assertLess(lived, 15)
        log = self.desk.log()
        self.assertIn("D-Bus Activate() method called", log)
        self.assertIn("No URIs provided", log)
        self.assertIn("Qutting application because no valid session exist", log)


class CommandLine(Case):
    def test_refused_uri_exits_1_at_once(self):
        code, _ = self.desk.run(REFUSED)
        self.assertEqual(code, 1)
        # The refusal ends the program: it is the last thing the program logs, and the event
        # loop's ten-second timer never quits it (that quit would end it with 0). Not a time
        # bound: a sanitizer build on a busy machine may take longer than that timer just to
        # load the program and to end it.
        lines = [line for line in self.desk.log().splitlines() if log_time(line) is not None]
        self.assertIn(REFUSAL + "other-scheme", lines[-1])
        self.assertNotIn("Qutting application because no valid session exist", self.desk.log())

    def test_each_refusal_names_its_reason_on_standard_error(self):
        sid = "S3cretSessionIdS3cretSessionId42"
        secret_vpn = "trelk-vpn://x?server=gw.example&port=0&protocol=https&sid=%s&otc=0neTimeC0de&token=T0kenT0ken" % sid
        cases = [
            # command line, the line on standard error (standard input: stdin)
            ([REFUSED], "trelkepi: Unsupported external protocol handler request other-scheme\n", ""),
            (["trelk-epi://no-query"], "trelkepi: Failed to parse URL\n", ""),
            (["trelk-epi://x?server=gw.example&port=0&protocol=https&sid=" + sid], "trelkepi: Failed to parse URL\n",
             ""),
            ([secret_vpn], "trelkepi: Failed to parse URL\n", ""),
            (["--cleanup", "no-such-user-here"], "trelkepi: Browser preferences cleanup failed\n", ""),
            # The detached copy's launch comes on standard input, as the start wrote it.
            (["--launch-from-stdin"], "trelkepi: Failed to parse URL\n", secret_vpn),
            (["--launch-from-stdin"], "trelkepi: no launch URI on standard input\n", ""),
        ]
        for args, line, stdin in cases:
            with self.subTest(args=args, stdin=bool(stdin)):
                child = self.desk.start(*args, stdin=subprocess.PIPE)
                out, err = self.desk.finish(child, stdin)
                self.assertEqual(child.returncode, 1)
                self.assertEqual(out, "")
                self.assertEqual(err, line)
                for secret in (sid, "0neTimeC0de", "T0kenT0ken"):
                    self.assertNotIn(secret, err)

    def test_help_version_and_unknown_options_are_answered_without_a_display(self):
        # No display, and Qt would look for an X server: the options are answered before it,
        # and leave no log in the caller's home.
        env = dict(self.desk.env)
        del env["QT_QPA_PLATFORM"]
        rows = (
            (["--help"], 0, r"^Usage: trelkepi \[launch-uri\]\n(.+\n)+$", ""),
            (["-h"], 0, r"^Usage: trelkepi \[launch-uri\]\n(.+\n)+$", ""),
            (["--version"], 0, r"^trelkepi \d+\.\d+\.\d+\.\d+\n$", ""),
            (["--bogus", "x"], 1, r"^$", "trelkepi: unknown option --bogus (see trelkepi --help)\n"),
            # Past Qt's own options, in either form, the program's first argument is answered.
            (["--platform", "offscreen", "-reverse", "--help"], 0, r"^Usage: trelkepi \[launch-uri\]\n(.+\n)+$", ""),
            (["--display", ":1", "--style=fusion", "--bogus"], 1, r"^$",
             "trelkepi: unknown option --bogus (see trelkepi --help)\n"),
            # Without a value after it, Qt leaves --style to the program.
            (["--style"], 1, r"^$", "trelkepi: unknown option --style (see trelkepi --help)\n"),
        )
        for args, code, out, err in rows:
            with self.subTest(args=args):
                child = self.desk.start(*args, env=env)
                said, complained = self.desk.finish(child)
                self.assertEqual((child.returncode, complained), (code, err))
                self.assertRegex(said, out)
        self.assertFalse(os.path.exists(os.path.join(self.desk.home, ".TrelkCorp")))

    def test_qt_options_in_either_form_reach_qt(self):
        # Neither a platform nor a display in the environment: Qt runs only where the options
        # told it, and the program then refuses the launch behind them.
        env = dict(self.desk.env)
        del env["QT_QPA_PLATFORM"]
        demo = epi_demo.Demo(os.environ["TRELK_BUILD_DIR"], None, True)
        self.addCleanup(demo.close)
        display = demo.display()
        rows = (
            (["--platform", "offscreen", "--reverse", REFUSED], env),
            (["-platform", "offscreen", REFUSED], env),
            (["--display", display, "--name", "trelk", REFUSED],
             dict(env, ASAN_OPTIONS=env["ASAN_OPTIONS"] + ":strict_string_checks=0")),
        )
        for args, qt_env in rows:
            with self.subTest(args=args):
                self.assertEqual(self.desk.run(*args, env=qt_env),
                                 (1, "trelkepi: Unsupported external protocol handler request other-scheme\n"))

    def test_log_header_and_module(self):
        self.desk.run(REFUSED)
        log = self.desk.log()
        self.assertRegex(log, r",epi, 0,,,,  Version: 7261\.2025\.1009\.1\n")
        self.assertRegex(log, r"Locale: .*\n.* Qt version: 5\.\d+\.\d+\n.*=====")
        self.assertIn("QT - OpenSSL supported: true", log)
        self.assertIn("Trelk - OpenSSL build version: OpenSSL 3", log)
        # The program's files are its user's alone.
        self.assertEqual(os.stat(self.desk.log_path).st_mode & 0o077, 0)

    def test_cleanup_reports_truthfully(self):
        # Nothing to clean is success; letter case and extra arguments do not matter; a user
        # that does not exist is a failure.
        code, _ = self.desk.run("--CLEANUP", "", "extra")
        self.assertEqual(code, 0)
        code, _ = self.desk.run("--cleanup", "no-such-user-here")
        self.assertEqual(code, 1)
        self.assertIn("no-such-user-here", self.desk.log())

    def test_no_home_folder_exits_1(self):
        env = dict(self.desk.env)
        del env["HOME"]
        # setpriv to a uid without a password entry: neither HOME nor the database has one.
        if os.geteuid() != 0:
            self.skipTest("needs root for a uid without a password entry")
        child = subprocess.run(["setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", BINARY, REFUSED],
                               env=env, capture_output=True, text=True, timeout=STATE_WAIT)
        self.assertEqual(child.returncode, 1)
        self.assertIn("no home folder", child.stderr)


class StallingBus:
    """A bus of a test's own on a local socket at path, the program's user's: it answers each
    line of the authentication that it reads with the next of replies, then says nothing more,
    holding every connection until close(); with then, it answers every connection after the
    first with those replies instead. Two replies act instead: CLOSE closes the connection, and
    HELLO, for the line that begins the messages (BEGIN), answers the Hello call that follows
    it, as a bus that took the client does (its name ":1.1")."""

    CLOSE = object()
    HELLO = object()
    # What a bus that takes the client's credentials says, and its answer to the question
    # whether descriptors may pass.
    TAKEN = b"OK 0123456789abcdef0123456789abcdef\r\n"
    AGREED = b"AGREE_UNIX_FD\r\n"
    # Its answer to a mechanism it refuses, naming every one the bus library has.
    REFUSED = b"REJECTED EXTERNAL DBUS_COOKIE_SHA1 ANONYMOUS\r\n"

    def __init__(self, path, replies, then=None):
        self.listener = socket.socket(socket.AF_UNIX)
        self.listener.bind(path)
        if AS_USER:
            os.chown(path, NOBODY, NOBODY)
        self.listener.listen(8)
        self.replies = replies
        self.then = replies if then is None else then
        self.connections = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return  # closed
            replies = self.then if self.connections else self.replies
            self.connections.append(connection)
            threading.Thread(target=self.answer, args=(connection, replies), daemon=True).start()

    @staticmethod
    def read_until(connection, heard, enough):
        """heard and what the connection says after it, until enough(heard) holds; None once
        the connection has ended first."""
        while not enough(heard):
            try:
                more = connection.recv(4096)
            except OSError:
                return None
            if not more:
                return None
            heard += more
        return heard

    def answer(self, connection, replies):
        heard = b""
        for reply in replies:
            heard = self.read_until(connection, heard, lambda heard: b"\r\n" in heard)
            if heard is None:
                return
            heard = heard.split(b"\r\n", 1)[1]
            if reply is self.CLOSE:
                connection.shutdown(socket.SHUT_RDWR)
                return
            if reply is self.HELLO:
                # The fixed part of a message: its body's length at 4, its header fields'
                # length at 12, the fields padded to 8 bytes.
                heard = self.read_until(connection, heard, lambda heard: len(heard) >= 16)
                if heard is None:
                    return
                order = "<" if heard[:1] == b"l" else ">"
                body, serial, fields = struct.unpack(order + "III", heard[4:16])
                heard = self.read_until(connection, heard, lambda heard: len(heard) >= 16 + -(-fields // 8) * 8 + body)
                if heard is None:
                    return
                reply = self.hello_answer(serial)
            connection.sendall(reply)

    @staticmethod
    def hello_answer(serial):
        """The bus's answer to the client's Hello call of serial, little-endian: a method return
        from the bus to ":1.1" with that name as its one string."""
        name = b":1.1"

        def field(code, signature, value):
            # Each field begins on 8 bytes; the fields' array holds no padding after the last.
            return bytes([code, 1]) + signature + b"\0" + value

        def text(value):
            return struct.pack("<I", len(value)) + value + b"\0"
        fields = [field(5, b"u", struct.pack("<I", serial)), field(6, b"s", text(name)),
                  field(7, b"s", text(b"org.freedesktop.DBus")), field(8, b"g", b"\x01s\0")]
        array = b"".join(each + b"\0" * (-len(each) % 8) for each in fields[:-1]) + fields[-1]
        body = text(name)
        header = b"l\x02\x00\x01" + struct.pack("<III", len(body), 1, len(array)) + array
        return header + b"\0" * (-len(header) % 8) + body

    def close(self):
        # A shut socket wakes the threads that wait on it.
        for held in [self.listener] + self.connections:
            try:
                held.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass  # not connected, or the other end has gone
            held.close()


def stopped_x_server(case):
    """An X server of case's own, stopped (SIGSTOP) until case ends, and a handle on its process."""
    server = display_server.XServer()
    case.addCleanup(server.close)
    # The X server itself, the child of the process that runs it until it is closed, which
    # holds it uncollected meanwhile: its number names it alone.
    with open("/proc/%d/task/%d/children" % (server.process.pid, server.process.pid)) as f:
        pid = int(f.read().split()[0])
    handle = os.pidfd_open(pid)
    case.addCleanup(os.close, handle)
    signal.pidfd_send_signal(handle, signal.SIGSTOP)
    case.addCleanup(signal.pidfd_send_signal, handle, signal.SIGCONT)
    # The case's display is stopped only once its server is: one that ended meanwhile would
    # leave its number to the next X server started, which serves.
    deadline = time.monotonic() + STATE_WAIT
    while process_state(pid) != "T":
        case.assertFalse(select.select([handle], [], [], 0)[0], "the X server ended: " + server.describe())
        case.assertLess(time.monotonic(), deadline, "the X server never stopped: " + server.describe())
        time.sleep(0.01)
    return server, handle


def process_state(pid):
    """The state letter of the process pid ("T" stopped, "S" sleeping...); None once it has gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return None


class NoBus(Case):
    bus = False
    # How long the program waits for the launcher of the session bus on the display (its
    # kLauncherAnswerMs).
    LAUNCHER_ANSWER_S = 25
    # How long it waits for the bus to answer its first contact (its kBusAnswerMs).
    BUS_ANSWER_S = 25
    LAUNCHER = "/usr/bin/dbus-launch"
    NO_BUS = "trelkepi: cannot connect to the session bus"

    def setUp(self):
        super().setUp()
        # A gateway that counts whatever reaches it: nothing may, from a start without a bus.
        self.gateway = socket.socket()
        self.gateway.bind(("127.0.0.1", 0))
        self.gateway.listen(8)
        self.addCleanup(self.gateway.close)
        self.uri = launch("nobus", self.gateway.getsockname()[1])
        self.desk.trust("https://127.0.0.1:%d" % self.gateway.getsockname()[1])
        self.launchers = 0

    def assert_nothing_at_the_gateway(self):
        self.assertEqual(select.select([self.gateway], [], [], 0)[0], [], "a connection reached the gateway")

    def test_a_start_without_a_bus_says_why_and_ends_1_with_a_launch_and_0_without(self):
        # Each cause the start finds is said on its line; only an address of a transport it
        # connects to is said in the log to be contacted. Nothing of a launch runs, not even its
        # checks.
        runtime = os.path.join(self.desk.home, "runtime")
        os.makedirs(runtime, mode=0o700)
        stale = os.path.join(runtime, "bus")
        # The user's bus socket, left by a bus that has gone: nothing listens there.
        with socket.socket(socket.AF_UNIX) as gone:
            gone.bind(stale)
        if AS_USER:
            for path in (runtime, stale):
                os.chown(path, NOBODY, NOBODY)
        # An address left from a session whose bus has gone (a terminal of an earlier login).
        no_bus = os.path.join(self.desk.home, "no-bus")
        # Buses that answer the contact and never let the bus library in: a wrong nonce has a
        # dbus-daemon close the connection.
        refusing, closing = (os.path.join(self.desk.home, name) for name in ("refusing-bus", "closing-bus"))
        self.addCleanup(StallingBus(refusing, [StallingBus.REFUSED] * 3).close)
        self.addCleanup(StallingBus(closing, [StallingBus.CLOSE]).close)
        rows = (
            # the row, the environment's changes, the arguments, status, the line's cause,
            # whether the start contacts a bus
            ("gone", {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + no_bus}, [self.uri], 1,
             "unix:path=%s: No such file or directory" % no_bus, True),
            ("stale user bus", {"XDG_RUNTIME_DIR": runtime}, [REFUSED], 1, "unix:path=%s: Connection refused" % stale,
             True),
            ("unreadable", {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/x;;"}, [], 0,
             "the address unix:path=/x;; cannot be read", False),
            # No address, no bus socket of the user's, and no display.
            ("no display", {}, [self.uri], 1, "no display to look for the bus on", False),
            # Not the "disabled" that names no bus: a transport the bus library does not know.
            ("unknown transport", {"DBUS_SESSION_BUS_ADDRESS": "DISABLED:"}, [], 0,
             "the bus library knows no transport DISABLED", False),
            ("refusing every way", {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + refusing}, [self.uri], 1,
             "unix:path=%s: it refused every way of authenticating" % refusing, True),
            ("closing", {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + closing}, [], 0,
             "unix:path=%s: it closed the connection" % closing, True),
        )
        for row, changes, args, code, why, contacted in rows:
            with self.subTest(row=row):
                before = len(self.desk.log())
                self.assertEqual(self.desk.run(*args, env=dict(self.desk.env, **changes)),
                                 (code, self.NO_BUS + " (%s)\n" % why))
                self.assertEqual("Contacting the session bus" in self.desk.log()[before:], contacted)
        log = self.desk.log()
        self.assertNotIn("Unsupported external protocol", log)
        self.assertNotIn("----Session", log)
        self.assert_nothing_at_the_gateway()

    def test_a_launcher_on_the_display_that_fails_or_hangs_is_run_once_and_ends_the_start(self):
        # The launcher that finds or starts the bus on a display, played by a script bound over
        # it in a mount namespace of the start's own: it notes its pid and signal mask, then does
        # as the row says. Run by the bus library from Qt's bus thread, it would have the ending
        # signals blocked, and run once for each connection.
        if os.geteuid() != 0:
            self.skipTest("needs root for a mount namespace with a launcher of the test's own")
        if not os.path.exists(self.LAUNCHER) or not any(
                os.path.exists(path) for path in ("/var/lib/dbus/machine-id", "/etc/machine-id")):
            self.skipTest("needs dbus-launch (dbus-x11) and a machine id for a bus on the display")
        runtime = os.path.join(self.desk.home, "runtime")
        os.makedirs(runtime, mode=0o700)
        os.chown(runtime, NOBODY, NOBODY)
        listening = socket.socket(socket.AF_UNIX)
        self.addCleanup(listening.close)
        listening.bind(os.path.join(runtime, "the-bus"))
        os.chown(os.path.join(runtime, "the-bus"), NOBODY, NOBODY)
        os.symlink("the-bus", os.path.join(runtime, "bus"))
        on_display = dict(self.desk.env, DISPLAY=":99")
        failed = " (%s failed, status 1)" % self.LAUNCHER
        rows = (
            # the row, what the launcher does, the environment, the arguments, status, what
            # follows the line
            ("launch", "exit 1", on_display, [self.uri], 1, failed),
            ("no argument", "exit 1", on_display, [], 0, failed),
            ("unreadable", "printf 'no address'", on_display, [self.uri], 1,
             " (%s printed no address)" % self.LAUNCHER),
            # An empty address is none to the bus library.
            ("empty address", "exit 1", dict(on_display, DBUS_SESSION_BUS_ADDRESS=""), [self.uri], 1, failed),
            # A link at $XDG_RUNTIME_DIR/bus is no user bus to it, whatever it points to.
            ("linked bus", "exit 1", dict(on_display, XDG_RUNTIME_DIR=runtime), [self.uri], 1, failed),
            # What a browser that found no bus hands its children: no address, the link none.
            ("disabled", "exit 1", dict(on_display, XDG_RUNTIME_DIR=runtime, DBUS_SESSION_BUS_ADDRESS="disabled:"),
             [self.uri], 1, failed),
            # An address that asks for the launcher, with a parameter, or behind one that has
            # no bus: the launcher is the program's all the same.
            ("autolaunch", "exit 1", dict(on_display, DBUS_SESSION_BUS_ADDRESS="autolaunch:"), [self.uri], 1, failed),
            ("autolaunch with a scope", "exit 1", dict(on_display, DBUS_SESSION_BUS_ADDRESS="autolaunch:scope=trelk"),
             [], 0, failed),
            ("autolaunch behind no bus", "exit 1",
             dict(on_display, DBUS_SESSION_BUS_ADDRESS="unix:path=%s;autolaunch:" % os.path.join(runtime, "none")),
             [self.uri], 1,
             " (unix:path=%s: No such file or directory; %s)" % (os.path.join(runtime, "none"), failed[2:-1])),
        )
        for row, then, env, args, code, why in rows:
            with self.subTest(row=row):
                prefix, runs = self.launcher_doing(then)
                child = self.desk.start(*args, env=env, prefix=prefix)
                _, err = self.desk.finish(child)
                self.assertEqual((child.returncode, err), (code, self.NO_BUS + why + "\n"))
                self.assertEqual([mask for _, mask in runs()], [0])

        # A launcher held by a stalled display: the start says so before it waits, ends it when
        # the wait runs out, and ends 1.
        prefix, runs = self.launcher_doing("exec sleep 3600")
        child = self.desk.start(self.uri, env=on_display, prefix=prefix)
        held = []

        def launcher_sleeps():
            # The script notes its run before it becomes the sleep.
            if runs():
                held[:] = [self.held_of_this_home(self.desk, runs()[0][0], "sleep")]
            return held and held[0] or child.poll() is not None
        self.assertTrue(self.desk.wait(launcher_sleeps), "the launcher never ran")
        self.assertIsNone(child.poll(), "the start ended before its launcher ran: %s" % (child.communicate(),))
        launcher = held[0]
        # It logs nothing while it waits for the launcher: the wait for its end counts from the
        # line before, and is longer than the bound.
        _, err = self.desk.finish(child)
        self.assertEqual((child.returncode, err), (
            1, self.NO_BUS + " (%s did not answer within %d s)\n" % (self.LAUNCHER, self.LAUNCHER_ANSWER_S)))
        self.assertEqual(select.select([launcher[1]], [], [], 0)[0], [launcher[1]], "the launcher was left running")
        self.assertEqual(len(runs()), 1)
        # By the program's own clock: said before the wait, which lasted the whole bound.
        lines = self.desk.log().splitlines()
        looked = [log_time(line) for line in lines if "Looking for the session bus on the display :99" in line]
        ended = [log_time(line) for line in lines if "%s did not answer" % self.LAUNCHER in line]
        self.assertGreaterEqual(ended[0] - looked[-1], self.LAUNCHER_ANSWER_S - 0.01)
        self.assert_nothing_at_the_gateway()

    def test_a_disabled_address_takes_the_users_bus(self):
        # A browser that found no bus address hands its children "disabled:". That names no
        # bus: the user's bus at $XDG_RUNTIME_DIR/bus is the session's, and the launcher on the
        # display does not run.
        if os.geteuid() != 0:
            self.skipTest("needs root for a mount namespace with a launcher of the test's own")
        runtime = os.path.join(self.desk.home, "runtime")
        os.makedirs(runtime, mode=0o700)
        os.chown(runtime, NOBODY, NOBODY)
        bus = session_bus.SessionBus(runtime, prefix=AS_USER, env=self.desk.env)
        self.addCleanup(bus.close)
        # Its socket, moved to where the user's bus listens.
        os.rename(re.search(r"unix:path=([^,]+)", bus.address).group(1), os.path.join(runtime, "bus"))
        prefix, runs = self.launcher_doing("exit 1")
        env = dict(self.desk.env, DISPLAY=":99", XDG_RUNTIME_DIR=runtime, DBUS_SESSION_BUS_ADDRESS="disabled:")
        instance = self.desk.start(self.uri, env=env, prefix=prefix)
        self.assertTrue(self.desk.wait_for_log("----Session 000nobus starts----"),
                        "%s %s" % (instance.poll() is not None and instance.communicate(), self.desk.log()))
        self.assertTrue(self.desk.wait(lambda: select.select([self.gateway], [], [], 0)[0]),
                        "the session never reached the gateway")
        instance.send_signal(signal.SIGTERM)
        self.assertEqual(self.desk.ended(instance), 128 + signal.SIGTERM)
        self.assertEqual(runs(), [])

    def test_a_bridge_the_bus_library_starts_gets_the_start_signals(self):
        # A transport that runs a command (unixexec:) has the bus library start it from the
        # thread that connects; it has the signal mask the program was started with all the
        # same, and SIGPIPE's default action. It notes its blocked and ignored signals.
        bridge = os.path.join(self.desk.home, "bridge")
        noted = bridge + ".signals"
        with open(bridge, "w") as f:
            f.write('#!/bin/sh\necho $(sed -n "s/^Sig\\(Blk\\|Ign\\):[[:space:]]*//p" /proc/$$/status) >> %s\n'
                    % shlex.quote(noted))
        os.chmod(bridge, 0o755)
        env = dict(self.desk.env, DBUS_SESSION_BUS_ADDRESS="unixexec:path=" + bridge)
        # Started with a signal of its own blocked, which the bridge has blocked too.
        child = self.desk.start(self.uri, env=env,
                                preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR2}))
        # The bridge ends as it starts: the library's Hello goes unanswered.
        self.assertEqual(self.desk.finish(child)[1], self.NO_BUS + " (the bus did not answer Hello)\n")
        self.assertEqual(child.returncode, 1)
        self.assertNotIn("Contacting the session bus", self.desk.log())
        with open(noted) as f:
            runs = [tuple(int(mask, 16) for mask in line.split()) for line in f]
        self.assertTrue(runs, "the bridge never ran")
        for blocked, ignored in runs:
            self.assertEqual((blocked, ignored & 1 << (signal.SIGPIPE - 1)), (1 << (signal.SIGUSR2 - 1), 0), runs)
        self.assert_nothing_at_the_gateway()

    def ended_after_the_bound(self, desk, child, said, bound):
        """The status and standard error of child, a start that logs said before a silent wait of
        bound seconds: waited for from that line on, longer than the bound."""
        self.assertTrue(desk.wait_for_log(said), "%s %s" % (child.poll() is not None and child.communicate(),
                                                            desk.log()))
        assert bound < STATE_WAIT, "the wait for the start's end counts from its last line"
        _, err = desk.finish(child)
        return child.returncode, err

    def test_a_bus_that_does_not_answer_ends_the_start_after_the_bound(self):
        # A bus that takes connections and says nothing (a stopped or wedged dbus-daemon, a
        # silent listener), that answers the first line of the authentication and stalls (where
        # the bus library's connection would wait for ever), or that stalls before it answers
        # Hello (where each of the library's connections would wait 25 s), and a host name
        # whose lookup never ends: the start says that it waits before the first contact, and
        # gives up once the bound has passed, by its own clock. So does a start on a bus that
        # answers Hello and nothing after, at the first call the bus leaves unanswered, with
        # the call's name. Each start on a desktop of its own, side by side.
        silent_unix = socket.socket(socket.AF_UNIX)
        self.addCleanup(silent_unix.close)
        path = os.path.join(self.desk.home, "silent-bus")
        silent_unix.bind(path)
        os.chown(path, NOBODY, NOBODY)
        silent_unix.listen(8)
        silent_tcp = socket.socket()
        self.addCleanup(silent_tcp.close)
        silent_tcp.bind(("127.0.0.1", 0))
        silent_tcp.listen(8)
        stalling = []
        for name, replies in (("first-line", [StallingBus.TAKEN]),
                              ("no-hello", [StallingBus.TAKEN, StallingBus.AGREED]),
                              ("hello-alone", [StallingBus.TAKEN, StallingBus.AGREED, StallingBus.HELLO])):
            stalling.append("unix:path=" + os.path.join(self.desk.home, name))
            self.addCleanup(StallingBus(stalling[-1][len("unix:path="):], replies).close)

        def silent(address):
            return "%s: it did not answer within %d s" % (address, self.BUS_ANSWER_S)

        def unanswered(method):
            # Given up at the first call the bus leaves unanswered.
            return "the session bus did not answer %s within %d s" % (method, self.BUS_ANSWER_S)
        tcp = "tcp:host=127.0.0.1,port=%d" % silent_tcp.getsockname()[1]
        # The contact's bound runs on the program's own clock; a call's is the bus library's 25 s,
        # which Qt's timer may end up to 5 % early.
        contact, call = self.BUS_ANSWER_S - 0.01, self.BUS_ANSWER_S * 0.95
        rows = [("unix, a launch", "unix:path=" + path, [self.uri], 1, silent("unix:path=" + path), contact, ()),
                ("unix, no launch", "unix:path=" + path, [], 0, silent("unix:path=" + path), contact, ()),
                ("tcp, a launch", tcp, [self.uri], 1, silent(tcp), contact, ()),
                ("the first line answered", stalling[0], [self.uri], 1, silent(stalling[0]), contact, ()),
                ("Hello unanswered", stalling[1], [self.uri], 1, silent(stalling[1]), contact, ()),
                # The launch's start asks whether the bus can start the program; one without a
                # launch claims the name.
                ("Hello alone answered, a launch", stalling[2], [self.uri], 1, unanswered("ListActivatableNames"),
                 call, ()),
                ("Hello alone answered, no launch", stalling[2], [], 0, unanswered("RequestName"), call, ())]
        if os.geteuid() == 0:
            # The hosts file, which every lookup reads first, a FIFO that nothing writes: its
            # reader waits for ever, in a mount namespace of the start's own.
            hosts = os.path.join(self.desk.home, "hosts")
            os.mkfifo(hosts)
            os.chmod(hosts, 0o666)
            rows.append(("a name not looked up", "tcp:host=bus.trelk.test,port=1", [self.uri], 1,
                         "tcp:host=bus.trelk.test,port=1: the name bus.trelk.test was not looked up within %d s"
                         % self.BUS_ANSWER_S, contact, bound_over(hosts, "/etc/hosts")))
        started = []
        for row, address, args, code, why, bound, prefix in rows:
            desk = Desktop(bus=False)
            self.addCleanup(desk.close)
            child = desk.start(*args, env=dict(desk.env, DBUS_SESSION_BUS_ADDRESS=address), prefix=prefix)
            started.append((row, desk, child, code, why, bound))
        for row, desk, child, code, why, bound in started:
            with self.subTest(row=row):
                contacting = "Contacting the session bus"
                self.assertEqual(self.ended_after_the_bound(desk, child, contacting, self.BUS_ANSWER_S),
                                 (code, self.NO_BUS + " (%s)\n" % why))
                waited = desk.log_time_of("Cannot connect to session bus") - desk.log_time_of(contacting)
                self.assertGreaterEqual(waited, bound)
        self.assert_nothing_at_the_gateway()

    @rows("stopped after the contact", "the next mechanism stalled")
    def test_a_stall_of_the_bus_librarys_connection_is_the_starts_last_line_and_a_signal_ends_it(self):
        # Where the bus library's own connection waits without a bound: a bus that stops once
        # it has answered the start's first contact, and one that refuses the library's first
        # way of authenticating and stalls in the next. The start's last line says that the
        # library connects, and SIGTERM ends the start.
        for name, replies, then in (
                ("stopped after the contact", [StallingBus.TAKEN, StallingBus.AGREED, StallingBus.HELLO], []),
                ("the next mechanism stalled", [StallingBus.REFUSED], None)):
            if not runs_row(self, name):
                continue
            with self.subTest(row=name):
                desk = Desktop(bus=False)
                self.addCleanup(desk.close)
                path = os.path.join(desk.home, "bus")
                self.addCleanup(StallingBus(path, replies, then).close)
                child = desk.start(self.uri, env=dict(desk.env, DBUS_SESSION_BUS_ADDRESS="unix:path=" + path))
                connecting = ("The bus library connects to the session bus at unix:path=%s, waiting for as long as "
                              "it takes to answer" % path)
                self.assertTrue(desk.wait_for_log(connecting),
                                "%s %s" % (child.poll() is not None and child.communicate(), desk.log()))
                self.assertIsNone(child.poll(), "the start ended: " + desk.log())
                self.assertIn(connecting, desk.log().splitlines()[-1])
                child.send_signal(signal.SIGTERM)
                self.assertEqual(desk.ended(child), -signal.SIGTERM)
        self.assert_nothing_at_the_gateway()

    def test_a_start_on_a_stopped_display_ends_with_its_line_before_it_waits_on_the_display(self):
        # The X server stopped, no bus address, the real launcher, the program on the display
        # itself (xcb): the launcher waits on the display until its bound, and the start then
        # ends at once with its line, before anything of its own connects to the display.
        machine = [path for path in ("/var/lib/dbus/machine-id", "/etc/machine-id") if os.path.exists(path)]
        if not machine or not shutil.which("dbus-launch"):
            self.skipTest("needs a machine id and dbus-launch (dbus-x11) for a bus on the display")
        server, _ = stopped_x_server(self)
        started = []
        for args, code in (([self.uri], 1), ([], 0)):
            desk = Desktop(bus=False)
            self.addCleanup(desk.close)
            started.append((args, desk, desk.start(*args, env=dict(desk.env, **server.environment())), code))
        for args, desk, child, code in started:
            with self.subTest(args=args):
                self.assertEqual(self.ended_after_the_bound(desk, child, "Looking for the session bus",
                                                            self.LAUNCHER_ANSWER_S), (
                    code, self.NO_BUS + " (%s did not answer within %d s)\n" % (self.LAUNCHER, self.LAUNCHER_ANSWER_S)))
        self.assert_nothing_at_the_gateway()

    def launcher_doing(self, then):
        """A launcher of the test's own that notes its pid and signal mask, then runs then: the
        prefix that runs the program with it, and a function that returns its runs so far as
        (pid, mask) pairs."""
        self.launchers += 1
        script = os.path.join(self.desk.home, "launcher-%d" % self.launchers)
        noted = script + ".runs"
        with open(script, "w") as f:
            f.write('#!/bin/sh\necho $$ $(sed -n "s/^SigBlk:[[:space:]]*//p" /proc/$$/status) >> %s\n%s\n'
                    % (shlex.quote(noted), then))
        os.chmod(script, 0o755)

        def runs():
            try:
                with open(noted) as f:
                    return [(int(pid), int(mask, 16)) for pid, mask in (line.split() for line in f)]
            except FileNotFoundError:
                return []
        return bound_over(script, self.LAUNCHER), runs

    def test_the_bus_started_on_the_display_blocks_no_signal_and_goes_with_the_display(self):
        # A session on a display without a bus address (startx, ssh -X): the bus is found or
        # started on the display (dbus-launch --autolaunch). The one started here holds no
        # signal blocked: the instance's end leaves it to the display, whose end ends it. The
        # same where the address names none (a browser's "disabled:") or asks for the launcher.
        machine = [path for path in ("/var/lib/dbus/machine-id", "/etc/machine-id") if os.path.exists(path)]
        if not machine or not shutil.which("dbus-launch"):
            self.skipTest("needs a machine id and dbus-launch (dbus-x11) for a bus on the display")
        with open(machine[0]) as f:
            machine_id = f.read().strip()
        for address in (None, "disabled:", "autolaunch:"):
            with self.subTest(address=address):
                desk = Desktop(bus=False)
                self.addCleanup(desk.close)
                self.bus_started_on_the_display(desk, machine_id, address)

    def bus_started_on_the_display(self, desk, machine_id, address):
        demo = epi_demo.Demo(os.environ["TRELK_BUILD_DIR"], None, True)
        self.addCleanup(demo.close)
        display = demo.display()
        gateway = socket.socket()
        gateway.bind(("127.0.0.1", 0))
        gateway.listen(8)
        self.addCleanup(gateway.close)
        desk.trust("https://127.0.0.1:%d" % gateway.getsockname()[1])
        # That bus reads the machine's session configuration, whose service folders hold the
        # installed package's file if there is one: a bus that could start the program would
        # make this one a start handing its launch to the machine's copy. The row's own
        # XDG_DATA_DIRS leaves out /usr/local/share; /usr/share, which the bus always reads, is
        # hidden in a mount namespace of the row's own.
        nothing = os.path.join(desk.home, "none")
        os.makedirs(nothing)
        env = dict(desk.env, DISPLAY=display, XDG_DATA_DIRS=nothing)
        if address is not None:
            env["DBUS_SESSION_BUS_ADDRESS"] = address
        machine_services = "/usr/share/dbus-1/services"
        hide = []
        if os.path.isdir(machine_services):
            if os.geteuid() != 0:
                for path in glob.glob(os.path.join(machine_services, "*.service")):
                    with open(path) as f:
                        if "Name=%s\n" % SERVICE in f.read():
                            self.skipTest("needs root to hide the installed package's service file from the bus")
            else:
                hide = bound_over(nothing, machine_services)
        instance = desk.start(launch("display", gateway.getsockname()[1]), env=env, prefix=hide)
        # dbus-launch names the bus it started in the user's home, for that display.
        found = os.path.join(desk.home, ".dbus", "session-bus", "%s-%s" % (machine_id, display.lstrip(":")))
        named = []

        def bus_named():
            self.assertIsNone(instance.poll(), "the instance ended: " + desk.log())
            if os.path.exists(found):
                with open(found) as f:
                    named[:] = [re.search(r"^DBUS_SESSION_BUS_PID=(\d+)$", f.read(), re.M)]
            return named and named[0]
        self.assertTrue(desk.wait(bus_named), "no bus started on the display: " + desk.log())
        named = named[0]
        # The bus, and the launcher that stays to end it with the display.
        bus = self.held_of_this_home(desk, int(named.group(1)), "/usr/bin/dbus-daemon")
        self.assertIsNotNone(bus, "the bus named in this home is not this home's dbus-daemon")
        started = [bus]
        # The launcher that the program ran has saved the bus's name before it ends, and the
        # program reaps it before it logs the address: only then is the one left the one that
        # stays with the bus.
        self.assertTrue(desk.wait_for_log("The session bus on the display"), desk.log())
        # Other tests may have launchers of their own on their displays: only this home's count.
        for pid in os.listdir("/proc"):
            if pid.isdigit() and self.command_of(int(pid))[:2] == ["dbus-launch", "--autolaunch"]:
                launcher = self.held_of_this_home(desk, int(pid), "dbus-launch")
                if launcher is not None:
                    started.append(launcher)
        self.assertEqual(len(started), 2, "no launcher stays with the bus")
        for pid, _ in started:
            with open("/proc/%d/status" % pid) as f:
                status = f.read()
            self.assertEqual(int(re.search(r"^SigBlk:\s*([0-9a-f]+)$", status, re.M).group(1), 16), 0, status)
        self.assertTrue(desk.wait_for_log("----Session 0display starts----"), desk.log())
        instance.send_signal(signal.SIGTERM)
        self.assertEqual(desk.ended(instance), 128 + signal.SIGTERM)
        # The session's bus, not the program's: it stays while the display does.
        handles = [handle for _, handle in started]
        self.assertEqual(select.select(handles, [], [], 0)[0], [], "the bus ended with the program")
        demo.close()
        deadline = time.monotonic() + STATE_WAIT
        while handles:
            ended = select.select(handles, [], [], max(0, deadline - time.monotonic()))[0]
            self.assertTrue(ended, "the bus or its launcher outlived the display")
            handles = [handle for handle in handles if handle not in ended]

    @staticmethod
    def command_of(pid):
        try:
            with open("/proc/%d/cmdline" % pid) as f:
                return f.read().split("\0")
        except OSError:
            return []  # gone, or not to be read

    def held_of_this_home(self, desk, pid, program):
        """The pid and a handle on it (held) when the process pid runs program with desk's
        HOME; None for any other process, which is left alone."""
        try:
            handle = os.pidfd_open(pid)
        except ProcessLookupError:
            return None
        # Taken before the looks below, which then speak of the process it holds: until that
        # has ended, the number names no other.
        try:
            with open("/proc/%d/environ" % pid, "rb") as f:
                environment = f.read().split(b"\0")
        except OSError:
            environment = []
        ours = self.command_of(pid)[:1] == [program] and b"HOME=" + desk.home.encode() in environment
        if not ours or select.select([handle], [], [], 0)[0]:
            os.close(handle)
            return None
        return pid, hold(self, handle)


class StoppedDisplay(Case):
    """A start whose bus answers, on a display that does not."""

    def test_the_start_says_that_it_waits_on_the_display_before_it_does_and_goes_on_once_it_answers(self):
        # The application object connects to the display and waits for its answer without a
        # bound: behind an X server that has stopped, the start's last line says so.
        server, handle = stopped_x_server(self)
        child = self.desk.start(REFUSED, env=dict(self.desk.env, **server.environment()))
        waiting = "Connecting to the display (QT_QPA_PLATFORM=xcb DISPLAY=%s)" % server.display
        self.assertTrue(self.desk.wait_for_log(waiting),
                        "%s %s" % (child.poll() is not None and child.communicate(), self.desk.log()))
        self.assertIsNone(child.poll(), "the start ended behind a stopped display")
        self.assertIn(waiting, self.desk.log().splitlines()[-1])
        signal.pidfd_send_signal(handle, signal.SIGCONT)
        _, err = self.desk.finish(child)
        self.assertEqual((child.returncode, err), (1, "trelkepi: %sother-scheme\n" % REFUSAL))


class Locales(Case):
    def test_every_shipped_locale_loads_all_three_catalogues(self):
        for locale in LOCALES:
            with self.subTest(locale=locale):
                env = dict(self.desk.env, LANG=locale + ".UTF-8")
                open(self.desk.log_path, "w").close() if os.path.exists(self.desk.log_path) else None
                code, _ = self.desk.run(REFUSED, env=env)
                self.assertEqual(code, 1)
                log = self.desk.log()
                self.assertNotIn("Translator error", log)
                self.assertNotIn("Translation self-test failed", log)

    def test_english_loads_nothing_and_others_without_a_catalogue_log_each_miss(self):
        for lang in ("en_GB.UTF-8", "EN_US"):
            env = dict(self.desk.env, LANG=lang)
            self.desk.run(REFUSED, env=env)
            self.assertNotIn("Translat", self.desk.log())
        # "C" and "POSIX" are locales like any other that has no catalogue.
        for lang, name in (("sw_KE.UTF-8", "sw_KE"), ("C.UTF-8", "C"), ("C", "C"), ("POSIX", "C")):
            with self.subTest(lang=lang):
                open(self.desk.log_path, "w").close()
                self.desk.run(REFUSED, env=dict(self.desk.env, LANG=lang))
                log = self.desk.log()
                self.assertEqual(log.count("Translator error: locale:'%s'" % name), 3)
                self.assertEqual(log.count("Translator error"), 3)
                self_test = "Translation self-test failed: QObject::tr(Help)='Help', locale=" + name
                self.assertIn(self_test, log)
                self.assertGreater(log.index(self_test), log.rindex("Translator error"))


class RealDialog(unittest.TestCase):
    """The trusted-site question of a real launch on a real X server (Xvfb), answered with
    the keyboard through xdotool: the program as nobody, in the demo's mount namespace that
    trusts the gateway simulator's CA, on a bus of its own."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root (a mount namespace and setpriv)")
        self.demo, self.gateway = demo_with_gateway(self)
        self.site = "https://127.0.0.1:%d" % self.gateway.https_port
        self.home = self.demo.home("https://another.example")
        self.display = self.demo.display()

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=self.display),
                              capture_output=True, text=True, timeout=20)

    def started(self, child, errors):
        """What became of the program this test started and of its X server, for a failure's
        message."""
        with open(errors, errors="replace") as f:
            said = f.read()[-3000:]
        status = "still running" if child.poll() is None else "ended with %d" % child.returncode
        return "the program %s; its standard error: %r; %s" % (status, said, self.demo.displays_said())

    def answer(self, key):
        env = {"PATH": "/usr/bin:/bin", "HOME": self.home, "DISPLAY": self.display, "QT_QPA_PLATFORM": "xcb",
               "XDG_RUNTIME_DIR": self.home, "LANG": "C.UTF-8"}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        # libxkbcommon-x11 (the X keyboard map) hands strndup a buffer without a terminator,
        # which strndup allows; the strict string checks take it for an overflow.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":strict_string_checks=0"
        uri = "trelk-epi://x?server=127.0.0.1&port=%d&protocol=https&sid=%s" % (self.gateway.https_port,
                                                                              "k" * 24 + "0000dial")
        errors = self.demo.path("program.err")
        with open(errors, "w") as err:
            child = subprocess.Popen(self.demo.as_user_in_namespace(env, self.demo.session_bus(env) + [BINARY, uri]),
                                     stdout=subprocess.DEVNULL, stderr=err)
        self.demo.processes.append(child)
        log = os.path.join(self.home, ".TrelkCorp", "epi.log")
        windows = []

        def shown():
            windows[:] = self.xdotool("search", "--onlyvisible", "--name", "Security Warning").stdout.split()
            return windows or child.poll() is not None
        wait_progressing(shown, log)
        self.assertTrue(windows, "the trusted-site question never showed: " + self.started(child, errors))
        window = windows[0]
        # The question of the program this test started (dbus-run-session's child, in the
        # process the test started), not that of one a bus started from a service file.
        pid = self.xdotool("getwindowpid", window).stdout.strip()
        self.assertTrue(pid.isdigit(), "the question's window names no process: " + self.started(child, errors))
        with open("/proc/%s/stat" % pid) as f:
            parent = int(f.read().rsplit(")", 1)[1].split()[1])
        self.assertEqual((parent, os.path.realpath("/proc/%s/exe" % pid)), (child.pid, os.path.realpath(BINARY)),
                         "the question is another program's: " + self.started(child, errors))
        self.assertTrue(answer_question(log, self.display, "Security Warning", key),
                        "the program never took the answer: " + self.started(child, errors))
        self.assertTrue(wait_progressing(lambda: child.poll() is not None, log),
                        "the program never ended: " + self.started(child, errors))
        self.assertEqual(child.returncode, 0, self.started(child, errors))

    def test_space_on_the_first_answer_trusts_the_site_for_this_session_only(self):
        self.answer("space")
        with open(os.path.join(self.home, ".TrelkCorp", "trusted_sites.xml")) as f:
            listed = f.read()
        self.assertIn("<session><site>%s</site><sessionid>0000dial</sessionid>" % self.site, listed)
        self.assertIn("<sites><site>https://another.example</site></sites>", listed)
        self.assertTrue(any("GET /pre/config.php?version=2.0" in e for e in self.gateway.events()))

    def test_escape_refuses_the_inspection(self):
        self.answer("Escape")
        events = self.gateway.events()
        self.assertTrue(any("POST /my.policy " in e for e in events), events)
        self.assertFalse(any("/pre/config.php" in e for e in events), events)


class QuickStarts(unittest.TestCase):
    """Two starts right after each other both reach the running instance and both start a
    session (two gateways, both trusted, whose profile never comes)."""

    def test_two_quick_starts_both_arrive(self):
        if os.geteuid() != 0:
            self.skipTest("needs root (a mount namespace and setpriv)")
        demo, gateway = demo_with_gateway(self, {"/pre/config.php": [{"stall": True}]})
        port = gateway.https_port
        home = demo.home("https://127.0.0.1:%d" % port, "https://localhost:%d" % port)
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "QT_QPA_PLATFORM": "offscreen", "XDG_RUNTIME_DIR": home,
               "LANG": "C.UTF-8"}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        uri = "trelk-epi://x?server=%s&port=%d&protocol=https&sid=%s"
        script = ('"$0" & gdbus wait --session --timeout %d %s || exit 3; '
                  '"$0" "$1" & "$0" "$2"; wait' % (STATE_WAIT, SERVICE))
        errors = demo.path("run.err")
        with open(errors, "w") as err:
            run = subprocess.Popen(demo.as_user_in_namespace(env, demo.session_bus(env) + [
                "sh", "-c", script, BINARY, uri % ("127.0.0.1", port, "a" * 24 + "00000one"),
                uri % ("localhost", port, "b" * 24 + "00000two")]),
                stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
        demo.processes.append(run)
        log = os.path.join(home, ".TrelkCorp", "epi.log")
        text = ""

        def both_started():
            nonlocal text
            text = read_log(log)
            return "Session 00000one starts" in text and "Session 00000two starts" in text
        wait_progressing(both_started, log)
        # Before the run ends: whether it ended by itself (the instance or the bus gone) shows.
        status = run.poll()
        os.killpg(run.pid, signal.SIGTERM)
        with open(errors, errors="replace") as f:
            said = "the run %s; its standard error: %r; the log:\n%s" % (
                "went on" if status is None else "ended with %d" % status, f.read()[-3000:], text)
        self.assertEqual(text.count("already running, dispatching message to running instance"), 2, said)
        self.assertIn("----Session 00000one starts----", text, said)
        self.assertIn("----Session 00000two starts----", text, said)


class Desktops(unittest.TestCase):
    """Desktops with or without the program's service file, whose user trusts a gateway that
    accepts connections and never answers, so that a session stays until the program's limit
    for a silent gateway (60 s) ends it; an instance's first session, which a case needs
    throughout, waits on a gateway of its own instead (instance_with_a_session). No cases of
    its own."""

    def setUp(self):
        # The build tree's desktop and service files, with the desktop database a package's
        # trigger would write (GIO finds scheme handlers through it).
        self.data = ScratchFolder.for_test(self, "trelkepi-data-")
        os.chmod(self.data, 0o755)
        shutil.copytree(os.path.join(os.path.dirname(DESKTOP_FILE), "share"), self.data, dirs_exist_ok=True)
        subprocess.run(["update-desktop-database", os.path.join(self.data, "applications")], check=True)
        self.gateway = socket.socket()
        self.gateway.bind(("127.0.0.1", 0))
        self.gateway.listen(8)
        self.addCleanup(self.gateway.close)
        self.port = self.gateway.getsockname()[1]

    def desktop(self, startable=True, sites=(), data=None):
        """A session whose user trusts the gateway, under both its names, and sites; without
        startable, its bus has no service file to start the program from. data: the folder
        its bus and GIO read instead (installing())."""
        if data is None and startable:
            data = self.data
        elif data is None:
            data = ScratchFolder.for_test(self, "trelkepi-nodata-")
            os.chmod(data, 0o755)
        desk = Desktop(data_dirs=data)
        self.addCleanup(desk.close)
        desk.trust("https://127.0.0.1:%d" % self.port, "https://localhost:%d" % self.port, *sites)
        return desk

    def uri(self, tag, server="127.0.0.1"):
        """A launch of the gateway whose session id ends in tag (its log name)."""
        return launch(tag, self.port, server)

    def owner_pid(self, desk):
        result = desk.call("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                           "--object-path", "/org/freedesktop/DBus",
                           "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", SERVICE)
        match = re.search(r"uint32 (\d+)", result.stdout)
        return int(match.group(1)) if match else None

    def owner_held(self, desk):
        """The pid of the service name's owner, held by a handle (owner_handle)."""
        return self.owner_handle(desk)[0]

    def owner_handle(self, desk):
        """A process handle on the service name's owner, killed when the case ends, with its
        pid. The bus started that process, not this test: its number alone may name another
        process once it has ended, the handle never does."""
        pid = self.owner_pid(desk)
        self.assertIsNotNone(pid, "nothing owns the service name: " + desk.log())
        handle = held(self, pid)
        # The handle was taken after the bus answered: the process it holds is the owner when
        # the bus still names the same number while that process lives on.
        self.assertEqual(self.owner_pid(desk), pid, "the owner changed meanwhile")
        signal.pidfd_send_signal(handle, 0)
        return pid, handle

    def bus_started_owner(self, desk):
        """The pid of the instance that owns the name, which the bus started (with no
        argument); it ends with the case."""
        pid = self.owner_held(desk)
        with open("/proc/%d/cmdline" % pid) as f:
            self.assertEqual(f.read().split("\0")[:-1], [BINARY])
        return pid

    def holder(self, desk, own_user):
        """A stand-in owner of the service name that refuses every call with UnknownMethod,
        running as the program's user or (own_user false) as root, another user the bus
        admits; it ends with the case."""
        holder = subprocess.Popen(([] if not own_user else AS_USER) +
                                  [os.environ["TRELK_BUS_NAME_HOLDER"], SERVICE, "org.freedesktop.DBus.Error.UnknownMethod"],
                                  env=desk.env, stdout=subprocess.PIPE, text=True)
        desk.children.append(holder)
        line = holder.stdout.readline()
        self.assertTrue(line.startswith("owner :"), line)
        return holder

    def monitored_until_now(self, desk):
        """What the monitor saw of all that was sent before this call: a marker signal sent
        now is written after it."""
        result = desk.call("gdbus", "emit", "--session", "--object-path", "/marker",
                           "--signal", SERVICE + ".interface.Marker")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.wait_until(desk, lambda: "member=Marker" in desk.monitored(), "the monitor's marker")
        return desk.monitored()

    def set_activation_environment(self, desk, values):
        """Adds values (names to strings) to the environment of the programs desk's bus starts."""
        result = desk.call("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                           "--object-path", "/org/freedesktop/DBus",
                           "--method", "org.freedesktop.DBus.UpdateActivationEnvironment", repr(values))
        self.assertEqual(result.returncode, 0, result.stderr)

    def check_sanitizer_reports(self, reports):
        for path in glob.glob(reports + ".*"):
            with open(path, errors="replace") as f:
                self.assertNotRegex(f.read(), r"ERROR: \w+Sanitizer|runtime error:", path)

    def wait_until(self, desk, condition, what):
        """Waits until condition() holds, bounded by the progress of desk's programs."""
        if not desk.wait(condition):
            self.fail("never seen: %s\n%s" % (what, desk.log()))

    def assert_the_second_session_runs(self, desk):
        self.assertTrue(desk.wait_for_log("----Session 00second starts----"), desk.log())
        self.assertTrue(self.reached_gateway(desk), "the second session never reached the gateway")

    def reached_gateway(self, desk):
        """The connection that a session of desk's makes to the gateway, kept open (unanswered)
        until the case ends or the case closes it; None when none came while desk's programs
        went on."""
        self.gateway.settimeout(0.2)
        connection = []

        def accepted():
            try:
                connection.append(self.gateway.accept()[0])
            except socket.timeout:
                pass
            return connection
        if not desk.wait(accepted):
            return None
        self.addCleanup(connection[0].close)
        return connection[0]

    def installing(self):
        """A data folder as self.data, its service file not installed yet, and the function
        that installs it and has the bus read it, after which the bus can start the program."""
        data = ScratchFolder.for_test(self, "trelkepi-installing-")
        os.chmod(data, 0o755)
        shutil.copytree(self.data, data, dirs_exist_ok=True)
        service = os.path.join("dbus-1", "services", SERVICE + ".service")
        os.unlink(os.path.join(data, service))

        def install(desk):
            shutil.copy(os.path.join(self.data, service), os.path.join(data, service))
            result = desk.call("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                               "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ReloadConfig")
            self.assertEqual(result.returncode, 0, result.stderr)
            activatable = desk.call("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                                    "--object-path", "/org/freedesktop/DBus",
                                    "--method", "org.freedesktop.DBus.ListActivatableNames")
            self.assertIn("'%s'" % SERVICE, activatable.stdout, activatable.stderr)
        return data, install

    def first_gateway(self):
        """A gateway simulator of its own over HTTPS for an instance's first session, whose
        profile answer trickles (its body a byte every few seconds, never whole): the session
        stays at it for longer than the case, however long a loaded machine makes the case,
        since the program's limit for a silent gateway restarts with each byte. Answers the
        gateway, the file whose making ends that answer and closes its connection, and the
        prefix that runs a program in a mount namespace that trusts the gateway. Needs root."""
        if os.geteuid() != 0:
            self.skipTest("needs root (a mount namespace that trusts the gateway simulator)")
        if not hasattr(self, "first_demo"):
            self.first_demo = epi_demo.Demo(os.environ["TRELK_BUILD_DIR"], None, True)
            self.addCleanup(self.first_demo.close)
            self.first_certs = self.first_demo.trust_store()
        demo = self.first_demo
        number = len(demo.gateways)
        cut = demo.path("first-%d.cut" % number)
        script = demo.path("first-%d.json" % number)
        with open(script, "w") as f:
            json.dump({"/pre/config.php": [{"trickle": 5, "content_type": "text/xml", "cut_when": cut}]}, f)
        gateway = demo.start_gateway(self.first_certs, ["--script", script])
        return gateway, cut, bound_over(demo.path("ssl-certs"), epi_demo.TRUST)

    def instance_with_a_session(self, startable, sites=(), environment=None):
        """A desktop (trusting sites too) and the instance this test started there, with its
        first session's launch on its own command line: it takes the name and runs that
        session, which waits on a gateway of its own (first_gateway) for as long as the case
        lasts, so that nothing ends the instance meanwhile, its being stopped included. With
        startable, the service file is installed once the instance owns the name (a start with
        a launch would otherwise hand it to an instance the bus starts). environment(desk): the
        instance's environment (the desktop's when not given). The first session's gateway
        stays in self.first_session_gateway; making the file self.first_session_cut has it
        close the session's connection."""
        gateway, self.first_session_cut, trusting = self.first_gateway()
        data, install = self.installing() if startable else (None, None)
        site = "https://127.0.0.1:%d" % gateway.https_port
        desk = self.desktop(startable, list(sites) + [site], data)
        instance = desk.start(launch("first", gateway.https_port), prefix=trusting,
                              env=environment(desk) if environment else None)
        self.assertTrue(desk.wait_for_owner(instance), "the instance never took the name: " + desk.log())
        if install:
            install(desk)
        profile = "GET /pre/config.php"
        self.wait_until(desk, lambda: any(head.startswith(profile.encode()) for head in gateway.requests()),
                        "the first session at its gateway")
        self.first_session_gateway = gateway
        return desk, instance


    def launch_behind_a_stopped_bus(self, desk, signal_instance, tag, startable):
        """A start with a launch to the instance, which signal_instance (given a signal's
        number) stops meanwhile; once the bus has passed all of the launch to the instance
        (Open, or the signal and the call after it), the bus is stopped (at the latest until the
        case ends) and the instance goes on: it asks the bus who sent the launch. Returns the
        start."""
        desk.monitor("interface='org.freedesktop.Application'")
        owner = desk.owner()
        # The instance logs a launch's arrival just before it asks who sent it.
        arrived = "D-Bus Open() method called" if startable else "D-Bus CreateSession signal received"
        before = desk.log().count(arrived)
        signal_instance(signal.SIGSTOP)
        launcher = desk.start(self.uri(tag, "localhost"))
        handed = "member=Open" if startable else "member=LaunchTaken"
        self.wait_until(desk, lambda: handed in desk.monitored(), "the launch passed to the instance")
        # The bus routed it as it passed the monitor its copy; it has written it to the
        # instance's socket, where it waits, once it holds nothing more for the instance.
        self.wait_until(desk, lambda: desk.queued_for(owner) == 0, "the launch in the instance's socket")
        desk.daemon.send_signal(signal.SIGSTOP)
        self.addCleanup(desk.daemon.send_signal, signal.SIGCONT)
        signal_instance(signal.SIGCONT)
        self.wait_until(desk, lambda: desk.log().count(arrived) == before + 1, "the instance at the launch")
        return launcher

class HandOver(Desktops):
    """A start beside a running instance that the bus cannot start again (no service file):
    the instance is the case's own, with a first session that stays for as long as the case
    lasts (instance_with_a_session), so that a loaded machine, on which a start may take longer
    than the ten seconds an instance without a launch lives, never ends it under the case. The
    launches the cases hand it go to a gateway the user trusts that refuses every connection (a
    port bound and not listening): they pass a start's checks, and their sessions end at once."""

    def setUp(self):
        super().setUp()
        self.gateway = socket.socket()
        self.gateway.bind(("127.0.0.1", 0))
        self.addCleanup(self.gateway.close)
        self.port = self.gateway.getsockname()[1]

    def first_instance(self):
        """The instance, whose desktop becomes self.desk."""
        self.desk, instance = self.instance_with_a_session(startable=False)
        return instance

    def end_first_session(self):
        """Has the first session's gateway close its connection: the session ends, and an
        instance that runs no other and holds no launch ends with it."""
        open(self.first_session_cut, "w").close()
        self.assertTrue(self.desk.wait_for_log("----Session 000first ends----"), self.desk.log())

    def test_second_start_hands_its_uri_to_the_owner(self):
        first = self.first_instance()
        owner = self.desk.owner()
        self.desk.monitor()
        code, _ = self.desk.run(launch("second", self.port))
        self.assertEqual(code, 0)
        # The first instance launches it (and, its sessions ended and alone, ends).
        self.end_first_session()
        self.desk.ended(first)
        self.assertEqual(first.returncode, 0)
        log = self.desk.log()
        self.assertIn("already running, dispatching message to running instance", log)
        self.assertEqual(log.count("----Session 00second starts----"), 1)
        seen = self.desk.monitored()
        # To the process whose user it checked, by its unique name.
        self.assertRegex(seen, r"-> destination=%s .*member=CreateSession" % re.escape(owner))
        self.assertIn('string "%s"' % launch("second", self.port), seen)

    def test_an_owner_that_ends_before_taking_the_launch_has_the_start_end_1(self):
        # The start waits for a call the owner's main thread answers once it has taken the
        # signal; an owner that ends without answering has not taken it, and the start says so.
        first = self.first_instance()
        owner = self.desk.owner()
        self.desk.monitor()
        first.send_signal(signal.SIGSTOP)
        try:
            launcher = self.desk.start(launch("stopped", self.port))
            settle = re.compile(r"-> destination=%s .*interface=%s.interface; member=LaunchTaken"
                                % (re.escape(owner), re.escape(SERVICE)))
            self.assertTrue(self.desk.wait(lambda: settle.search(self.desk.monitored()) or launcher.poll() is not None),
                            "the start never called the owner")
            self.assertIsNone(launcher.poll(), "the start ended before the owner answered")
        finally:
            first.kill()
            first.wait()
        out, err = self.desk.finish(launcher)
        self.assertEqual((launcher.returncode, err),
                         (1, "trelkepi: the running instance did not take the launch "
                             "(org.freedesktop.DBus.Error.NoReply)\n"))
        self.assertRegex(self.desk.monitored(), r"-> destination=%s .*member=CreateSession" % re.escape(owner))

    def test_an_instance_gives_up_the_name_when_its_event_loop_ends(self):
        # From then on it runs no launch: a launch handed to it while the process still held
        # the name, ending, was answered with no object and lost.
        first = self.first_instance()
        unique = self.desk.owner()
        self.assertIsNotNone(unique)
        self.desk.monitor("type='method_call',interface='org.freedesktop.DBus',member='ReleaseName'")
        # The instance launches it, its sessions end, and alone it ends.
        code, _ = self.desk.run(launch("last", self.port))
        self.assertEqual(code, 0)
        self.end_first_session()
        self.desk.ended(first)
        self.assertEqual(first.returncode, 0)
        released = re.compile(r"sender=%s -> destination=org.freedesktop.DBus .*member=ReleaseName\n"
                              r"\s+string \"%s\"" % (re.escape(unique), re.escape(SERVICE)))
        # dbus-monitor writes what it saw in its own time: wait for the line, not for a moment.
        deadline = time.monotonic() + STATE_WAIT
        while not released.search(self.desk.monitored()) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertRegex(self.desk.monitored(), released)

    def test_a_start_slow_to_ask_after_its_launch_still_hears_what_became_of_it(self):
        # A start ends once the instance has answered a call it sends after its launch, with
        # what became of the launch; a launch that leaves the instance alone must not end it
        # before a late call, which would go unanswered. A sender of our user that stays on the
        # bus is that start, slowed down: its launch is refused, the first session ends, and
        # the instance, alone, stays until the sender has gone.
        first = self.first_instance()
        owner = self.desk.owner()
        sender = subprocess.Popen(AS_USER + [os.environ["TRELK_BUS_SIGNAL_SENDER"], owner, PATH,
                                             SERVICE + ".interface", "CreateSession", refused("slow")],
                                  env=self.desk.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.desk.children.append(sender)
        self.assertTrue(sender.stdout.readline().startswith("sent "))
        self.assertTrue(self.desk.wait_for_log(REFUSAL + "refused-slow"))
        self.end_first_session()
        sender.stdin.write("LaunchTaken\n")
        sender.stdin.flush()
        self.assertEqual(sender.stdout.readline(), "error com.trelk.trelkepi.Error.LaunchRefused: %srefused-slow\n"
                         % REFUSAL)
        self.assertIsNone(first.poll())
        self.assertNotIn("No live sessions", self.desk.log())
        sender.terminate()
        sender.wait(timeout=STATE_WAIT)
        self.desk.ended(first)
        self.assertEqual(first.returncode, 0)
        self.assertIn("No live sessions, quitting application", self.desk.log())

    def test_second_start_without_argument_sends_nothing(self):
        first = self.first_instance()
        self.desk.monitor()
        code, _ = self.desk.run()
        self.assertEqual(code, 0)
        self.assertIn("Application was launched without parameters, exiting", self.desk.log())
        self.assertNotIn("CreateSession", self.desk.monitored())
        self.assertIsNone(first.poll())

    def test_cleanup_beside_a_running_instance_runs_here(self):
        first = self.first_instance()
        self.desk.monitor()
        code, _ = self.desk.run("--cleanup")
        self.assertEqual(code, 0)
        self.assertNotIn("CreateSession", self.desk.monitored())
        self.assertIsNone(first.poll())

    def test_open_launches_the_first_uri_only(self):
        first = self.first_instance()
        result = self.desk.call("gdbus", "call", "--session", "--dest", SERVICE, "--object-path", PATH,
                                "--method", "org.freedesktop.Application.Open",
                                "['%s', '%s', '%s']" % (refused("one"), refused("two"), refused("three")),
                                NO_PLATFORM_DATA)
        # The caller hears the refusal of the one it launched.
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("com.trelk.trelkepi.Error.LaunchRefused: %srefused-one\n" % REFUSAL, result.stderr)
        # Whatever the instance launched is in its log once it has ended.
        self.end_first_session()
        self.desk.ended(first)
        log = self.desk.log()
        self.assertIn("D-Bus Open() method called", log)
        self.assertIn(REFUSAL + "refused-one", log)
        self.assertNotIn("refused-two", log)

    def test_another_users_hand_over_and_open_are_ignored(self):
        first = self.first_instance()
        # Root here is the other user: the bus lets it in, the program must not obey it. Both
        # stay on the bus while the program asks who they are: the signal's sender until the
        # case ends, Open's caller until it has its answer.
        sender = subprocess.Popen([os.environ["TRELK_BUS_SIGNAL_SENDER"], self.desk.owner(), PATH,
                                   SERVICE + ".interface", "CreateSession", refused("foreign")],
                                  env=self.desk.env, stdout=subprocess.PIPE, text=True)
        self.desk.children.append(sender)
        self.assertTrue(sender.stdout.readline().startswith("sent :"))
        result = subprocess.run(["gdbus", "call", "--session", "--dest", SERVICE, "--object-path", PATH,
                                 "--method", "org.freedesktop.Application.Open", "['%s']" % refused("opened"),
                                 NO_PLATFORM_DATA], env=self.desk.env, capture_output=True, text=True, timeout=20)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.desk.wait(lambda: self.desk.log().count("Ignoring a request of another user") >= 2)
        log = self.desk.log()
        self.assertEqual(log.count("Ignoring a request of another user"), 2, log)
        self.assertNotIn("refused-foreign", log)
        self.assertNotIn("refused-opened", log)
        self.assertIsNone(first.poll())

    def test_exported_interfaces_match_their_descriptions(self):
        self.first_instance()
        result = self.desk.call("gdbus", "introspect", "--session", "--dest", SERVICE, "--object-path", PATH,
                                "--xml")

        def members(root, name):
            interface = root.find("interface[@name='%s']" % name)
            self.assertIsNotNone(interface, name)
            return {(m.tag, m.get("name")): [(a.get("name"), a.get("type"), a.get("direction"))
                                             for a in m.findall("arg")]
                    for m in interface if m.tag in ("method", "signal")}

        exported = ElementTree.fromstring(result.stdout)
        application = members(exported, "org.freedesktop.Application")
        self.assertEqual(application[("method", "Activate")], [("platform_data", "a{sv}", "in")])
        self.assertEqual(application[("method", "Open")], [("uris", "as", "in"), ("platform_data", "a{sv}", "in")])
        for name in ("org.freedesktop.Application", SERVICE + ".interface"):
            with self.subTest(interface=name):
                described = ElementTree.parse(os.path.join(HERE, "..", "dbus", name + ".xml"))
                self.assertEqual(members(exported, name), members(described.getroot(), name))


class Activation(Desktops):
    """The program's service file is installed (in the folder the test's bus reads), so the bus
    can start it, without arguments. The desktop hands a launch URI to org.freedesktop.Application.Open
    and the URI never stands on a command line: gdbus calls Open itself, and GIO's `gio open`
    does so for a desktop file marked DBusActivatable. A start with the URI on its command line
    (Debian's xdg-open runs Exec and waits for it) hands it to Open in the same way and ends.
    The gateway accepts the connection and never answers, so a session stays."""
    ROUTES = [
        # The call waits for the bus to start the program: room for a busy machine.
        ("gdbus", lambda uri: ["gdbus", "call", "--session", "--timeout", str(STATE_WAIT), "--dest", SERVICE,
                               "--object-path", PATH, "--method", "org.freedesktop.Application.Open", "['%s']" % uri,
                               NO_PLATFORM_DATA]),
        ("gio", lambda uri: ["gio", "open", uri]),
    ]

    @rows(*(route for route, _ in ROUTES))
    def test_open_starts_the_program_and_its_session(self):
        for route, command in self.ROUTES:
            if not runs_row(self, route):
                continue
            with self.subTest(route=route):
                desk = self.desktop()
                result = desk.call(*command(self.uri(route)))
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.bus_started_owner(desk)
                self.assertTrue(desk.wait_for_log("----Session %s starts----" % route.rjust(8, "0")), desk.log())
                self.assertIn("D-Bus Open() method called", desk.log())

    def test_a_command_line_launch_is_handed_to_the_instance_the_bus_starts(self):
        # The first start has the bus start the instance; the second reaches the same one.
        desk = self.desktop()
        owners = []
        for tag, server in (("first", "127.0.0.1"), ("second", "localhost")):
            launcher = desk.start(self.uri(tag, server))
            out, err = desk.finish(launcher)
            self.assertEqual((launcher.returncode, out, err), (0, "", ""))
            owners.append(self.bus_started_owner(desk) if not owners else self.owner_pid(desk))
            self.assertNotEqual(owners[-1], launcher.pid)
            self.assertTrue(desk.wait_for_log("----Session %s starts----" % tag.rjust(8, "0")), desk.log())
        self.assertEqual(owners[0], owners[1])
        self.assertEqual(desk.log().count("Handing the launch to service '%s' over the session bus" % SERVICE), 2)

    @rows("hand-over", "open")
    def test_a_launch_handed_to_a_stalled_instance_runs_or_the_start_says_it_did_not(self):
        # The instance's main thread busy for seconds (here: stopped) while a start hands it a
        # launch, with and without the service file (Open, or the hand-over signal): the start
        # ends with 0 only once the instance has taken the launch, which then runs.
        stall = 6
        for startable in (False, True):
            if not runs_row(self, road(startable)):
                continue
            with self.subTest(service_file=startable):
                desk, instance = self.instance_with_a_session(startable)
                instance.send_signal(signal.SIGSTOP)
                try:
                    launcher = desk.start(self.uri("second", "localhost"))
                    time.sleep(stall)
                finally:
                    instance.send_signal(signal.SIGCONT)
                out, err = desk.finish(launcher)
                # 0 only with the session run; 1 (said why) would be sound too, yet with the
                # instance back after seconds the start has the launch taken.
                self.assertEqual((launcher.returncode, err), (0, ""))
                self.assert_the_second_session_runs(desk)
                self.assertNotIn("Ignoring a request of another user", desk.log())
                desk.close()

    @rows("open", "hand-over")
    def test_a_bus_stalled_before_it_names_the_sender_never_has_a_lost_launch_end_0(self):
        # The bus stops answering (stopped here) once it has passed a start's launch to the
        # instance and before it has told the instance who sent it, for longer than the bus
        # library's own 25 s. Open's caller hears that the launch was not taken: the start ends
        # with 1 and its line. The hand-over signal has no answer: the instance waits for the
        # sender's user longer than the start waits for the launch to be taken, and runs it
        # once the bus is back.
        stall = 30
        for startable in (True, False):
            if not runs_row(self, road(startable)):
                continue
            with self.subTest(service_file=startable):
                self.bus_stalled_before_it_names_the_sender(startable, stall)

    def bus_stalled_before_it_names_the_sender(self, startable, stall):
        desk, instance = self.instance_with_a_session(startable)
        launcher = self.launch_behind_a_stopped_bus(desk, instance.send_signal, "second", startable)
        stalled = time.monotonic()
        if startable:
            # Until the instance's own wait for Open's caller has run out, from whenever a
            # loaded machine let it ask.
            self.wait_until(desk, lambda: "cannot tell the sender's user" in desk.log(),
                            "the wait for Open's caller ended")
        time.sleep(max(0, stalled + stall - time.monotonic()))
        desk.daemon.send_signal(signal.SIGCONT)
        out, err = desk.finish(launcher)
        if startable:
            self.assertEqual((launcher.returncode, err),
                             (1, "trelkepi: the running instance refused the launch "
                                 "(org.freedesktop.DBus.Error.AccessDenied)\n"))
            self.assertIn("Ignoring a request: cannot tell the sender's user", desk.log())
            self.assertNotIn("Session 00second starts", desk.log())
        else:
            self.assertEqual((launcher.returncode, err), (0, ""))
            self.assert_the_second_session_runs(desk)
        self.assertNotIn("another user", desk.log())
        desk.close()

    @rows("open", "hand-over")
    def test_a_start_that_leaves_while_the_bus_stalls_never_has_its_launch_run(self):
        # A start gone (killed here; one whose wait ran out leaves the same way) while the bus
        # was stopped, after the bus had passed its launch to the instance and before it read
        # the instance's question about the sender: come back, the bus still names the sender
        # once, from what it knew before. The instance asks again and drops the launch.
        for startable in (True, False):
            if not runs_row(self, road(startable)):
                continue
            with self.subTest(service_file=startable):
                desk, instance = self.instance_with_a_session(startable)
                launcher = self.launch_behind_a_stopped_bus(desk, instance.send_signal, "gone", startable)
                time.sleep(1)
                launcher.kill()
                launcher.wait()
                desk.daemon.send_signal(signal.SIGCONT)
                self.assertTrue(desk.wait_for_log("Ignoring a request: cannot tell the sender's user"), desk.log())
                self.assertNotIn("Session 0000gone starts", desk.log())
                desk.close()

    def test_a_refused_launch_starts_nothing(self):
        desk = self.desktop()
        launcher = desk.start("trelk-epi://x?server=127.0.0.1&port=0&protocol=https&sid=" + "r" * 32)
        out, err = desk.finish(launcher)
        self.assertEqual((launcher.returncode, err), (1, "trelkepi: Failed to parse URL\n"))
        self.assertIsNone(self.owner_pid(desk))
        self.assertNotIn("Handing the launch", desk.log())

    @rows("foreign-open", "foreign-hand-over", "refusing-open")
    def test_the_launch_goes_only_to_an_owner_of_this_user_that_takes_it(self):
        # The bus admits other users: the launch, with its session identifier, goes to the
        # name's owner only when that runs as the program's user, whether the start calls Open
        # (the bus can start the program) or sends the hand-over signal (it cannot). An owner
        # of the user that refuses Open has the start end with 1, the launch not sent again.
        refused_open = "the running instance refused the launch (org.freedesktop.DBus.Error.UnknownMethod)"
        foreign = "the session bus name %s is held by another user" % SERVICE
        for name, row, startable, own_user, refusal, opens in (
                ("foreign-open", "another user's owner, the bus can start the program", True, False, foreign, 0),
                ("foreign-hand-over", "another user's owner, the bus cannot start the program", False, False, foreign,
                 0),
                ("refusing-open", "the user's owner refusing Open", True, True, refused_open, 1)):
            if not runs_row(self, name):
                continue
            with self.subTest(row=row):
                if not own_user and not AS_USER:
                    self.skipTest("needs root to own the name as another user than the program's")
                desk = self.desktop(startable)
                holder = self.holder(desk, own_user)
                desk.monitor("interface='org.freedesktop.Application'")
                launcher = desk.start(self.uri("held"))
                out, err = desk.finish(launcher)
                self.assertEqual((launcher.returncode, err), (1, "trelkepi: %s\n" % refusal))
                seen = self.monitored_until_now(desk)
                self.assertEqual(seen.count("member=Open"), opens, seen)
                self.assertNotIn("member=CreateSession", seen)
                holder.terminate()
                calls = holder.communicate(timeout=STATE_WAIT)[0]
                self.assertEqual(calls, "call org.freedesktop.Application.Open\n" * opens)
                self.assertNotIn("launching here", desk.log())

    def test_an_owner_that_ends_without_answering_leaves_the_launch_to_a_new_instance(self):
        # An instance quitting after its last session as a launch came: the launch reaches it,
        # it ends without an answer, and the start calls again, which starts a new instance.
        desk, owner = self.instance_with_a_session(startable=True)
        owner.send_signal(signal.SIGSTOP)
        desk.monitor("interface='org.freedesktop.Application'")
        self.wait_until(desk, lambda: "member=NameLost" in desk.monitored(), "the monitor ready")
        launcher = desk.start(self.uri("again"))
        self.wait_until(desk, lambda: "member=Open" in desk.monitored(), "the Open call to the owner")
        owner.kill()
        owner.wait()
        out, err = desk.finish(launcher)
        self.assertEqual((launcher.returncode, err), (0, ""))
        self.assertNotIn(self.bus_started_owner(desk), (owner.pid, launcher.pid))
        self.assertTrue(desk.wait_for_log("----Session 000again starts----"), desk.log())
        self.assertIn("ended without answering the launch, calling it once more", desk.log())


class ActivationOnDisplay(Desktops):
    """The activation group's rows on an X display of their own (an Xvfb), where the bus starts
    the program with that display or with none: a group of its own, which a loaded machine
    runs beside the other."""

    def desktop_on_a_display(self, bus_display):
        """A desktop session on a display (a new Xvfb) whose bus starts services with that
        display (bus_display) or with none, and the environment of a start on the display; the
        sanitizers of the programs started with it, or by the bus, write to files whose paths
        begin with the third value (check_sanitizer_reports)."""
        desk = self.desktop()
        demo = epi_demo.Demo(os.environ["TRELK_BUILD_DIR"], None, True)
        self.addCleanup(demo.close)
        env = dict(desk.env, DISPLAY=demo.display(), QT_QPA_PLATFORM="xcb")
        # libxkbcommon-x11 hands strndup a buffer without a terminator (see RealDialog).
        env["ASAN_OPTIONS"] += ":strict_string_checks=0"
        # The copy lets go of the start's standard error once it owns the launch.
        reports = os.path.join(desk.home, "sanitizer")
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            env[name] += ":log_path=" + reports
        self.set_activation_environment(desk, {name: env[name] for name in ("QT_QPA_PLATFORM",) + (
            ("DISPLAY", "ASAN_OPTIONS", "UBSAN_OPTIONS") if bus_display else ())})
        return desk, env, reports

    def test_a_bus_without_a_display_leaves_the_launch_to_a_detached_copy(self):
        # A desktop session's bus that starts services with no display: the instance it starts
        # cannot open one and ends. The start, which has one, passes the launch on a socket to
        # a copy of the program in a session of its own, and ends once the copy has taken it: a
        # launcher waiting for it (Debian's xdg-open) goes with it, while the copy runs the
        # session.
        desk, env, reports = self.desktop_on_a_display(bus_display=False)
        # A launcher that reads the start's output to its end (as subprocess.run does, or a
        # pipe to a logger) has it when the start ends, not when the session does.
        launched = subprocess.run(AS_USER + [BINARY, self.uri("display")], env=env, stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=STATE_WAIT)
        self.assertEqual(launched.returncode, 0, launched.stderr)
        self.assertTrue(desk.wait_for_log("----Session 0display starts----"), desk.log())
        copy = self.owner_held(desk)
        with open("/proc/%d/cmdline" % copy) as f:
            self.assertEqual(f.read().split("\0")[:-1], [BINARY, "--launch-from-stdin"])
        # Named after the program, as pgrep, ps -C and system monitors look for it.
        with open("/proc/%d/comm" % copy) as f:
            self.assertEqual(f.read(), os.path.basename(BINARY)[:15] + "\n")
        with open("/proc/%d/stat" % copy) as f:
            # Its own session (field 6), apart from the launcher's.
            self.assertEqual(int(f.read().rsplit(")", 1)[1].split()[3]), copy)
        self.assertEqual([os.readlink("/proc/%d/fd/%d" % (copy, fd)) for fd in (0, 1, 2)], ["/dev/null"] * 3)
        log = desk.log()
        self.assertIn("could not start service '%s' (org.freedesktop.DBus.Error.Spawn." % SERVICE, log)
        self.assertIn("A copy of the program took the launch, pid=%d" % copy, log)
        self.check_sanitizer_reports(reports)

    def test_a_detached_copy_answers_its_start_as_the_instance_does(self):
        # The copy asks the trusted-site question of a network-access launch to a gateway that
        # the user does not trust. The start waits through the question and ends as a start
        # that handed its launch to the instance: 1 with the refusal's line, whether the user
        # refused (Escape) or the copy ended under the question (SIGTERM). Nothing reaches the
        # gateway, and the list stays as it was.
        untrusted = socket.socket()
        untrusted.bind(("127.0.0.2", 0))
        untrusted.listen(8)
        self.addCleanup(untrusted.close)
        vpn = ("trelk-vpn://x?server=127.0.0.2&port=%d&protocol=https&sid=%s&resourcename=Desk"
               "&resourcetype=network_access" % (untrusted.getsockname()[1], "v" * 24 + "0000copy"))
        # The rows run side by side, each on a desktop and a display of its own: the question
        # waits for its answer, so a row's start waits at it while the row before is answered,
        # and a loaded machine starts both rows' programs at once instead of one after the other.
        rows = []
        for how, refusal in (("Escape", "Site not trusted"), ("SIGTERM", "the running instance is ending")):
            desk, env, reports = self.desktop_on_a_display(bus_display=False)
            listed = os.path.join(desk.home, ".TrelkCorp", "trusted_sites.xml")
            with open(listed) as f:
                before = f.read()
            rows.append((how, refusal, desk, env, reports, listed, before,
                         desk.start(vpn, env=env, stdin=subprocess.DEVNULL)))
        for how, refusal, desk, env, reports, listed, before, start in rows:
            with self.subTest(answer=how):
                self.assertTrue(desk.wait_for_log(TRUST_QUESTION), desk.log())
                copy = self.owner_handle(desk)[1]
                if how == "Escape":
                    self.assertTrue(answer_question(desk.log_path, env["DISPLAY"], "Security Warning", "Escape"),
                                    "the question took no key: " + desk.log())
                else:
                    signal.pidfd_send_signal(copy, signal.SIGTERM)
                out, err = desk.finish(start)
                self.assertEqual((start.returncode, err), (1, "trelkepi: %s\n" % refusal), desk.log())
                # Once the copy has ended, whatever it sent the gateway waits to be accepted.
                self.wait_until(desk, lambda: select.select([copy], [], [], 0)[0], "the copy's end")
                self.assertEqual(select.select([untrusted], [], [], 0)[0], [], "the gateway was reached")
                with open(listed) as f:
                    self.assertEqual(f.read(), before)
                self.assertIn("The copy of the program refused the launch", desk.log())
                self.check_sanitizer_reports(reports)
                desk.close()

    def test_a_refusal_of_the_instance_the_bus_started_is_final(self):
        # The bus starts the instance for the launch, and it runs no other session: a
        # network-access launch it refuses for itself (the user's Escape at the trusted-site
        # question, the gateway's error at the one-time-code exchange) leaves it nothing to run,
        # and it ends at once and gives up the name, racing the start's look at the owner. The
        # start ends 1 with that refusal, once: no second instance asks the user again, and the
        # gateway hears the one-time code once.
        desk, env, reports = self.desktop_on_a_display(bus_display=True)
        untrusted = socket.socket()
        untrusted.bind(("127.0.0.2", 0))
        untrusted.listen(8)
        self.addCleanup(untrusted.close)
        # A trusted gateway that closes every connection it takes: each exchange fails.
        closing = socket.socket()
        closing.bind(("127.0.0.1", 0))
        closing.listen(8)
        self.addCleanup(closing.close)
        desk.trust("https://127.0.0.1:%d" % closing.getsockname()[1])
        exchanges = []

        def close_each():
            while True:
                try:
                    connection, _ = closing.accept()
                except OSError:
                    return  # shut down with the case
                exchanges.append(connection.getpeername())
                connection.close()
        taker = threading.Thread(target=close_each)
        taker.start()
        self.addCleanup(taker.join)
        self.addCleanup(closing.shutdown, socket.SHUT_RDWR)

        def network_access(address, tag, extra=""):
            return ("trelk-vpn://x?server=%s&port=%d&protocol=https&sid=%s&resourcename=Desk"
                    "&resourcetype=network_access%s" % (address[0], address[1], "v" * 24 + tag.rjust(8, "0"), extra))

        desk.monitor("interface='org.freedesktop.Application'")
        rows = (
            # the launch, how the user answers, the refusal, the questions and the exchanges
            (network_access(untrusted.getsockname(), "escape"), "Escape", "Site not trusted", 1, 0),
            (network_access(closing.getsockname(), "otc", "&otc=0neTimeC0de"), None,
             "Failed to exchange one time code with session ID", 0, 1),
        )
        for uri, key, refusal, questions, exchanged in rows:
            with self.subTest(refusal=refusal):
                asked = desk.log().count(TRUST_QUESTION)
                opened = self.monitored_until_now(desk).count("member=Open")
                start = desk.start(uri)
                if key:
                    self.assertTrue(answer_question(desk.log_path, env["DISPLAY"], "Security Warning", key),
                                    "the question never came or took no key: " + desk.log())
                out, err = desk.finish(start)
                self.assertEqual((start.returncode, err), (1, "trelkepi: %s\n" % refusal), desk.log())
                # Its only launch gone, the instance ends; a second one would have been started
                # before the start ended.
                self.wait_until(desk, lambda: desk.owner() is None, "the instance's end")
                self.assertEqual(desk.log().count(TRUST_QUESTION) - asked, questions, desk.log())
                self.assertEqual(self.monitored_until_now(desk).count("member=Open") - opened, 1)
                self.assertEqual(len(exchanges), exchanged)
                self.assertEqual(select.select([untrusted], [], [], 0)[0], [], "the untrusted gateway was reached")
                del exchanges[:]
        self.check_sanitizer_reports(reports)


class EndAtTheGateway(Desktops):
    """A network-access launch handed to the instance the bus starts for it, whose end comes
    while the gateway (the simulator, in the demo's namespace that trusts its CA, over HTTPS or
    over plain HTTP, which the flags file there allows) holds its answer to what the launch sent
    it, holds that unread, or holds the launch's connection before its TLS handshake or its
    connect."""

    # The start's line for a launch whose end met its exchange with the gateway.
    ENDED_AT_GATEWAY = "the running instance ended during the launch's exchange with its gateway"
    EXCHANGE = "/vdesk/get_sessid_for_token.php3"
    # The commands that the start and the bus run behind: a mount namespace whose flags file
    # allows plain HTTP gateways (ALLOW_HTTP_SERVERS), on a file system of its own over /opt.
    PLAIN_HTTP_ALLOWED = ["unshare", "--mount", "sh", "-c",
                          "mount --make-rprivate / && mount -t tmpfs -o mode=755 trelk-flags /opt && "
                          "mkdir /opt/trelk && echo ALLOW_HTTP_SERVERS=yes > /opt/trelk/trelk_epi.conf && "
                          'exec "$@" || exit 99', "allow-http"]

    def desktop_in_namespace(self, script, options=()):
        """The gateway (answering as script says, with the simulator's further options) and a
        desktop whose bus, and so the instances it starts, run in the demo's namespace, whose
        user trusts that gateway over both schemes; the sanitizers of those instances write to
        files whose paths begin with the third value (check_sanitizer_reports). The monitor
        watches Open."""
        if os.geteuid() != 0:
            self.skipTest("needs root (the demo's namespace, setpriv)")
        demo, gateway = demo_with_gateway(self, script, options)
        desk = Desktop(data_dirs=self.data,
                       bus_runner=lambda env: self.PLAIN_HTTP_ALLOWED + demo.as_user_in_namespace(env, []))
        self.addCleanup(desk.close)
        desk.trust("https://127.0.0.1:%d" % gateway.https_port, "http://127.0.0.1:%d" % gateway.http_port)
        reports = os.path.join(desk.home, "sanitizer")
        self.set_activation_environment(desk, {name: desk.env[name] + ":log_path=" + reports
                                                for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS")})
        desk.monitor("interface='org.freedesktop.Application'")
        return gateway, desk, reports

    def start(self, desk, gateway, tag, otc, scheme="https"):
        """A start of a network-access launch of the gateway over scheme (its session id ends in
        tag), in the namespace that allows plain HTTP."""
        port = gateway.https_port if scheme == "https" else gateway.http_port
        uri = ("trelk-vpn://x?server=127.0.0.1&port=%d&protocol=%s&sid=%s&resourcename=Desk"
               "&resourcetype=network_access%s" % (port, scheme, "v" * 24 + tag.rjust(8, "0"), otc))
        return desk.start(uri, prefix=self.PLAIN_HTTP_ALLOWED)

    def test_an_end_that_meets_the_exchange_with_the_gateway_is_final(self):
        # The gateway may have the launch's one-time code (or, without one, its report): a new
        # instance would send it again, and a one-time code counts once. The start ends 1 with
        # the refusal of its own and calls no second time; the gateway gets it once. Over plain
        # HTTP a request lying unread at the gateway is there already.
        gateway, desk, reports = self.desktop_in_namespace({self.EXCHANGE: [{"stall": True}],
                                                            "/my.report.na": [{"stall": True}]},
                                                           ["--hold-unread", "1"])
        rows = (
            # the signal, the launch's one-time code, the scheme, the page whose answer the
            # gateway holds (None: the gateway's first plain connection, held unread)
            ("SIGTERM", "&otc=0neTimeC0de", "https", self.EXCHANGE),
            ("SIGHUP", "", "https", "/my.report.na"),
            ("SIGTERM", "&otc=0neTimeC0de", "http", None),
            ("SIGTERM", "&otc=0neTimeC0de", "http", self.EXCHANGE),
        )
        for number, (name, otc, scheme, page) in enumerate(rows):
            with self.subTest(signal=name, scheme=scheme, page=page):
                sent = len(gateway.requests())
                opened = self.monitored_until_now(desk).count("member=Open")
                start = self.start(desk, gateway, "%s%d" % (name[3:], number), otc, scheme)

                def held_requests():
                    if page is None:
                        return [event for event in gateway.events() if event == "- http request-unread"]
                    return [head for head in gateway.requests()[sent:] if head.startswith(b"GET %s " % page.encode())]
                self.wait_until(desk, held_requests, "the request at the gateway")
                instance = self.owner_handle(desk)[1]
                signal.pidfd_send_signal(instance, getattr(signal, name))
                out, err = desk.finish(start)
                self.assertEqual((start.returncode, err), (1, "trelkepi: %s\n" % self.ENDED_AT_GATEWAY), desk.log())
                self.wait_until(desk, lambda: select.select([instance], [], [], 0)[0], "the instance's end")
                self.assertEqual(len(held_requests()), 1, desk.log())
                self.assertEqual(self.monitored_until_now(desk).count("member=Open") - opened, 1)
                self.assertEqual(len(gateway.requests()) - sent, 0 if page is None else 1)
        self.check_sanitizer_reports(reports)

    def test_an_end_before_the_code_has_gone_is_the_endings_and_the_start_calls_again(self):
        # The gateway holds the exchange's first connection before its TLS handshake, or over
        # plain HTTP answers no connect: the one-time code has not gone when the instance ends.
        # It refuses the launch as the ending's; the start calls again, the bus starts a new
        # instance, and that one trades the code: the gateway has it once, and the launch is
        # taken. A plain gateway answers connects again once the first instance has gone.
        traded = "T" * 24 + "0traded0"
        script = {self.EXCHANGE: [{"status": 200, "headers": [["X-ACCESS-Session-ID", traded]]}],
                  "/my.report.na": [{"status": 200}], "/pre/config.php": [{"stall": True}]}
        # Made once the first instance has gone: the plain gateway then answers connects.
        free = os.path.join(ScratchFolder.for_test(self, "trelkepi-free-"), "free")
        rows = (
            # the scheme, the simulator's hold, what it notes once the launch waits there
            ("https", ["--hold-handshakes", "1"], "- https handshake-held"),
            ("http", ["--hold-connects", free], "- http connect-waiting"),
        )
        for scheme, hold, waiting in rows:
            with self.subTest(scheme=scheme):
                gateway, desk, reports = self.desktop_in_namespace(script, hold)
                start = self.start(desk, gateway, "held", "&otc=0neTimeC0de", scheme)
                self.wait_until(desk, lambda: waiting in gateway.events(), "the held connection")
                first = self.owner_handle(desk)[1]
                signal.pidfd_send_signal(first, signal.SIGTERM)
                self.wait_until(desk, lambda: select.select([first], [], [], 0)[0], "the first instance's end")
                if scheme == "http":
                    open(free, "w").close()
                out, err = desk.finish(start)
                self.assertEqual((start.returncode, err), (0, ""), desk.log())
                self.owner_handle(desk)  # the second one, ended with the case
                self.assertIn("gave up the name as it refused the launch (the running instance is ending), "
                              "calling once more", desk.log())
                self.assertEqual(self.monitored_until_now(desk).count("member=Open"), 2)
                exchanges = [head for head in gateway.requests()
                             if head.startswith(b"GET %s " % self.EXCHANGE.encode())]
                self.assertEqual(len(exchanges), 1, desk.log())
                self.assertTrue(desk.wait_for_log("----Session %s starts----" % traded[-8:]), desk.log())
                self.check_sanitizer_reports(reports)


class Refusals(Desktops):
    """Launches beside a running instance that the start or the instance refuses, on both
    paths (the service file installed: Open; none: the hand-over signal)."""

    def run_answering_its_box(self, desk, uri, display):
        """Runs a start with uri on the X server display, pressing Return in the program's message
        box until it is answered; answers the start's status and standard error."""
        env = dict(desk.env, DISPLAY=display, QT_QPA_PLATFORM="xcb")
        # libxkbcommon-x11 hands strndup a buffer without a terminator (see RealDialog).
        env["ASAN_OPTIONS"] += ":strict_string_checks=0"
        start = desk.start(uri, env=env)
        self.assertTrue(answer_question(desk.log_path, display, "Trelk Endpoint Inspector", "Return"),
                        "the message box never came or took no key: " + desk.log())
        err = desk.finish(start)[1]
        return start.returncode, err

    def open_call(self, desk, uri):
        """Hands uri to the instance through Open, as the desktop does, and waits for its
        answer, which must be that it took the launch."""
        result = desk.call("gdbus", "call", "--session", "--timeout", str(STATE_WAIT), "--dest", SERVICE,
                           "--object-path", PATH, "--method", "org.freedesktop.Application.Open", "['%s']" % uri,
                           NO_PLATFORM_DATA)
        self.assertEqual(result.returncode, 0, result.stderr + desk.log())

    # The rows of check_refused_launches.
    REFUSED_LAUNCHES = ("plain-http", "no-session-id", "unknown-scheme", "same-gateway", "same-session", "limit",
                        "code-not-traded", "second-network-access")

    @rows(*REFUSED_LAUNCHES)
    def test_a_launch_the_program_refuses_ends_its_start_with_1_through_open(self):
        self.check_refused_launches(startable=True)

    @rows(*REFUSED_LAUNCHES)
    def test_a_launch_the_program_refuses_ends_its_start_with_1_through_the_hand_over_signal(self):
        self.check_refused_launches(startable=False)

    def check_refused_launches(self, startable):
        """Beside a running instance, with and without the service file (Open, or the hand-over
        signal), the start ends with 1 and the same line on both paths: a launch that fails the
        checks that need no session is refused by the start before it sends anything; one that
        the instance refuses for its own state (its sessions, a one-time code that its gateway
        does not trade) reaches it, and its answer carries the refusal. Each row runs beside an
        instance of its own, whose first session waits on its gateway for as long as the row
        lasts, and a row's step first gives it the sessions that the row's refusal needs."""
        demo = epi_demo.Demo(os.environ["TRELK_BUILD_DIR"], None, True)
        self.addCleanup(demo.close)
        display = demo.display()
        # Gateways the user trusts: one that refuses connections, so that a network-access
        # launch's exchange and report fail at once, and more that, like the first session's,
        # take the connection and never answer, so that their sessions stay.
        refusing = socket.socket()
        refusing.bind(("127.0.0.1", 0))
        self.addCleanup(refusing.close)
        silent = []
        for _ in range(MAX_INSPECTIONS - 1):
            gateway = socket.socket()
            gateway.bind(("127.0.0.1", 0))
            gateway.listen(8)
            self.addCleanup(gateway.close)
            silent.append(gateway.getsockname()[1])
        sites = ["https://127.0.0.1:%d" % port for port in silent + [refusing.getsockname()[1]]]

        def network_access(port, sid, extra=""):
            return ("trelk-vpn://x?server=127.0.0.1&port=%d&protocol=https&sid=%s&resourcename=Desk"
                    "&resourcetype=network_access%s" % (port, sid, extra))

        def fill_inspections(desk):
            # The first session and one on each silent gateway: as many as an instance runs.
            for number, port in enumerate(silent):
                self.open_call(desk, launch("fill%02d" % number, port))

        def hold_network_access(desk):
            # Its report waits out its time-out on the silent gateway; then it stays.
            self.open_call(desk, network_access(self.port, "n" * 32))

        rows = [
            # the row's name, its launch (given the first session's gateway), the line on
            # standard error, whether a message box says it first, whether the launch reaches
            # the instance, the step before it
            ("plain-http", lambda first: self.uri("plain").replace("protocol=https", "protocol=http"),
             "Communication over HTTP is not allowed, please use HTTPS", True, False, None),
            ("no-session-id", lambda first: "trelk-epi://x?server=127.0.0.1&port=%d&protocol=https" % self.port,
             "Failed to parse URL", False, False, None),
            ("unknown-scheme",
             lambda first: "trelk-xyz://x?server=127.0.0.1&port=%d&protocol=https&sid=%s" % (self.port, "x" * 32),
             "Unsupported external protocol handler request trelk-xyz", False, False, None),
            ("same-gateway", lambda first: launch("newsid", first.https_port),
             "Only one session with same server is allowed", False, True, None),
            ("same-session", lambda first: self.uri("first", "localhost"), "EPI session already exists", False, True,
             None),
            ("limit", lambda first: self.uri("limit", "localhost"),
             "Max session limit reached; not creating new sessions", False, True, fill_inspections),
            ("code-not-traded", lambda first: network_access(refusing.getsockname()[1], "o" * 32, "&otc=0neTimeC0de"),
             "Failed to exchange one time code with session ID", False, True, None),
            ("second-network-access", lambda first: network_access(refusing.getsockname()[1], "v" * 32),
             "Another VPN session already attached", False, True, hold_network_access),
        ]
        handed = "member=Open" if startable else "member=CreateSession"
        for name, launched, line, box, sent, step in rows:
            if not runs_row(self, name):
                continue
            with self.subTest(row=name):
                desk, instance = self.instance_with_a_session(startable, sites)
                uri = launched(self.first_session_gateway)
                desk.monitor("interface='org.freedesktop.Application'")
                if step:
                    step(desk)
                before = self.monitored_until_now(desk).count(handed)
                code, err = self.run_answering_its_box(desk, uri, display) if box else desk.run(uri)
                self.assertEqual((code, err), (1, "trelkepi: %s\n" % line), desk.log())
                self.assertEqual(self.monitored_until_now(desk).count(handed) - before, int(sent))
                self.assertIsNone(instance.poll())
                desk.close()

    @rows("open", "hand-over")
    def test_a_launch_that_meets_the_ending_signal_is_refused_never_lost(self):
        # The launch and SIGTERM meet in one turn of the instance's event loop: the signal
        # comes while the instance, at the launch, waits for the bus to name its sender (the
        # bus stopped meanwhile). Once the end was asked for, it refuses the launch. On the
        # Open path it gives up the name first, so that the start calls again and the bus
        # starts a new instance, which runs the launch; on the signal path the start ends with
        # 1 and the ending's refusal, which its follow-up call has whether the loop came to it
        # or ended first. No launch is answered as taken and then dropped.
        for startable in (True, False):
            if not runs_row(self, road(startable)):
                continue
            with self.subTest(service_file=startable):
                desk, instance = self.instance_with_a_session(startable)
                handle = os.pidfd_open(instance.pid)
                self.addCleanup(os.close, handle)
                launcher = self.launch_behind_a_stopped_bus(
                    desk, lambda number: signal.pidfd_send_signal(handle, number), "late", startable)
                signal.pidfd_send_signal(handle, signal.SIGTERM)
                desk.daemon.send_signal(signal.SIGCONT)
                self.assertEqual(desk.ended(instance), 128 + signal.SIGTERM)
                out, err = desk.finish(launcher)
                self.assertIn("Ending, the launch is not run", desk.log())
                if startable:
                    self.assertEqual((launcher.returncode, err), (0, ""))
                    self.assertNotIn(self.bus_started_owner(desk), (instance.pid, launcher.pid))
                    self.assertTrue(desk.wait_for_log("----Session 0000late starts----"), desk.log())
                    self.assertEqual(desk.log().count("----Session 0000late starts----"), 1, desk.log())
                else:
                    self.assertEqual((launcher.returncode, err), (1, "trelkepi: the running instance is ending\n"))
                    self.assertNotIn("Session 0000late starts", desk.log())
                desk.close()


class EndingSignalRace(Desktops):
    """The ending signal and a launch in one turn of the instance's event loop, without a stalled
    bus: the instance held (stopped) while a start hands it a launch and SIGTERM comes, then let
    go. Whichever of its threads the kernel runs first, the signal counts before the launch."""

    ENDING = {signal.SIGHUP, signal.SIGINT, signal.SIGTERM}

    def test_every_thread_of_the_instance_holds_the_ending_signals(self):
        # No thread of Qt's, the bus library's or a session's takes one at a moment of its own,
        # those that the first session started included.
        desk, instance = self.instance_with_a_session(startable=False)
        blocked = {}
        for task in os.listdir("/proc/%d/task" % instance.pid):
            with open("/proc/%d/task/%s/status" % (instance.pid, task)) as f:
                mask = int(re.search(r"^SigBlk:\s*([0-9a-f]+)$", f.read(), re.M).group(1), 16)
            blocked[task] = {number for number in self.ENDING if mask & (1 << (number - 1))}
        self.assertGreater(len(blocked), 1)
        self.assertEqual(blocked, {task: self.ENDING for task in blocked})

    def test_a_signal_sent_to_one_thread_alone_ends_nothing(self):
        # SIGTERM to the instance's main thread alone (tgkill): no thread takes it but that one,
        # which holds it blocked for ever. It asks no end: a launch is still taken, and SIGTERM
        # to the process ends the instance in order.
        desk, instance = self.instance_with_a_session(startable=False)
        self.assertEqual(LIBC.syscall(SYS_TGKILL, instance.pid, instance.pid, signal.SIGTERM), 0)
        launcher = desk.start(self.uri("after", "localhost"))
        out, err = desk.finish(launcher)
        self.assertEqual((launcher.returncode, err), (0, ""), desk.log())
        self.assertTrue(desk.wait_for_log("----Session 000after starts----"), desk.log())
        instance.send_signal(signal.SIGTERM)
        self.assertEqual(desk.ended(instance), 128 + signal.SIGTERM)

    @rows("hand-over-1", "hand-over-2", "hand-over-3", "open-1", "open-2", "open-3")
    def test_a_launch_that_meets_the_ending_signal_as_the_instance_goes_on_is_refused_never_lost(self):
        # SIGTERM while the instance is stopped with the launch in its socket, SIGCONT 50 ms
        # later. On the signal path the start ends with 1 and says why, and the launch's gateway
        # never hears of it; on the Open path the ending instance gives up the name, the start
        # calls again, and the new instance runs the launch. Never 0 with the launch dropped.
        # Several rounds: which thread the kernel wakes first varies.
        second = socket.socket()
        second.bind(("127.0.0.1", 0))
        second.listen(8)
        self.addCleanup(second.close)
        port = second.getsockname()[1]
        for startable in (False, True):
            for round_ in range(3):
                if not runs_row(self, "%s-%d" % (road(startable), round_ + 1)):
                    continue
                with self.subTest(service_file=startable, round=round_):
                    desk, instance = self.instance_with_a_session(startable, ["https://127.0.0.1:%d" % port])
                    desk.monitor("interface='org.freedesktop.Application'")
                    owner = desk.owner()
                    instance.send_signal(signal.SIGSTOP)
                    launcher = desk.start(launch("race", port))
                    handed = "member=Open" if startable else "member=LaunchTaken"
                    self.wait_until(desk, lambda: handed in desk.monitored(), "the launch passed to the instance")
                    self.wait_until(desk, lambda: desk.queued_for(owner) == 0, "the launch in the instance's socket")
                    instance.send_signal(signal.SIGTERM)
                    time.sleep(0.05)
                    instance.send_signal(signal.SIGCONT)
                    self.assertEqual(desk.ended(instance), 128 + signal.SIGTERM)
                    out, err = desk.finish(launcher)
                    if startable:
                        self.assertEqual((launcher.returncode, err), (0, ""), desk.log())
                        self.assertNotIn(self.bus_started_owner(desk), (instance.pid, launcher.pid))
                        self.assertTrue(desk.wait_for_log("----Session 0000race starts----"), desk.log())
                        second.settimeout(STATE_WAIT)
                        connection, _ = second.accept()
                        connection.close()
                    else:
                        self.assertEqual((launcher.returncode, err), (1, "trelkepi: the running instance is ending\n"),
                                         desk.log())
                        # The instance has ended: whatever it sent that gateway waits to be accepted.
                        self.assertEqual(select.select([second], [], [], 0)[0], [], "the gateway was reached")
                    self.assertLessEqual(desk.log().count("----Session 0000race starts----"), 1, desk.log())
                    desk.close()


class StalledBus(Desktops):
    """A bus that stops answering one process once it has asked one question, and goes on for
    everyone else: the process reaches the bus through support/stalling_bus_proxy.py."""

    def stalling_bus(self, desk, member):
        """desk's environment with a way to its bus that stalls at member; the way ends with
        the desktop."""
        bus = re.match(r"unix:path=([^,]+)", desk.env["DBUS_SESSION_BUS_ADDRESS"]).group(1)
        way = os.path.join(desk.home, "stalling-bus")
        # Started as the program's user: the bus takes a connection's user from its socket.
        proxy = subprocess.Popen(AS_USER + ["/usr/bin/python3", os.path.join(HERE, "support", "stalling_bus_proxy.py"),
                                            way, bus, member], env=desk.env, stdout=subprocess.PIPE, text=True)
        desk.children.append(proxy)
        self.assertEqual(proxy.stdout.readline(), "ready\n")
        return dict(desk.env, DBUS_SESSION_BUS_ADDRESS="unix:path=" + way)

    def test_a_start_whose_question_about_the_owner_goes_unanswered_ends_1_saying_so(self):
        # The start asks the bus whose the name's owner is before it hands the launch over, on
        # either path: an owner of its own user, whose user the bus does not name in time, is
        # neither another user's nor handed the launch. Both desktops stall at once.
        starts = []
        for startable in (True, False):
            desk = self.desktop(startable)
            self.holder(desk, own_user=True)
            desk.monitor("interface='org.freedesktop.Application'")
            starts.append((startable, desk, desk.start(self.uri("stalled"),
                                                       env=self.stalling_bus(desk, "GetConnectionUnixUser"))))
        for startable, desk, start in starts:
            with self.subTest(service_file=startable):
                # Longer than the 25 s the start gives the bus.
                err = desk.finish(start)[1]
                self.assertEqual((start.returncode, err),
                                 (1, "trelkepi: cannot tell the user of the running instance "
                                     "(the session bus did not answer)\n"))
                seen = self.monitored_until_now(desk)
                self.assertNotIn("member=Open", seen)
                self.assertNotIn("member=CreateSession", seen)

    def test_an_end_stuck_behind_the_stalled_bus_is_forced_by_the_signal(self):
        # The instance's main thread waits for the bus (25 s) when the logout's SIGTERM comes:
        # the ordinary end cannot run, and the signal's own action ends the process once the
        # end's bound has passed, instead of after the wait.
        desk, instance = self.instance_with_a_session(
            startable=False, environment=lambda desk: self.stalling_bus(desk, "NameHasOwner"))
        caller = subprocess.Popen(AS_USER + ["gdbus", "call", "--session", "--timeout", str(STATE_WAIT), "--dest",
                                             SERVICE, "--object-path", PATH, "--method",
                                             "org.freedesktop.Application.Open", "['%s']" % self.uri("open"),
                                             NO_PLATFORM_DATA],
                                  env=desk.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        desk.children.append(caller)
        self.assertTrue(desk.wait_for_log("D-Bus Open() method called"), desk.log())
        instance.send_signal(signal.SIGTERM)
        err = desk.finish(instance)[1]
        self.assertEqual((instance.returncode, err),
                         (-signal.SIGTERM, "trelkepi: the ordinary end did not finish in time, ending by the signal\n"))

    def test_an_open_caller_still_on_the_bus_is_refused_with_the_bus_error_when_it_is_not_asked(self):
        # The instance has the bus name the caller, then asks whether it is still there; when
        # that question goes unanswered the caller is refused as before, and the log says why
        # instead of saying that it left.
        desk, instance = self.instance_with_a_session(
            startable=False, environment=lambda desk: self.stalling_bus(desk, "NameHasOwner"))
        result = desk.call("gdbus", "call", "--session", "--timeout", str(STATE_WAIT), "--dest", SERVICE,
                           "--object-path", PATH, "--method", "org.freedesktop.Application.Open",
                           "['%s']" % self.uri("open"), NO_PLATFORM_DATA)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("org.freedesktop.DBus.Error.AccessDenied: cannot tell the caller's user", result.stderr)
        log = desk.log()
        self.assertRegex(log, r"Ignoring a request: cannot tell the sender's user, sender=:[0-9.]+ "
                              r"\(org\.freedesktop\.DBus\.Error\.NoReply: ")
        self.assertNotIn("it has left the bus", log)
        self.assertNotIn("Session 0000open starts", log)


class OpenQuestion(Desktops):
    """An instance whose second launch's trusted-site question is open, the launch handed over
    on either way; the user trusts the first gateway only."""

    QUESTION = TRUST_QUESTION

    @rows("SIGTERM", "SIGHUP", "SIGINT")
    def test_a_signal_refuses_the_open_question_and_the_next_launch_asks_again(self):
        # A logout while the question waits: the question answers nothing, the list stays as it
        # was, the session goes no further than its question, and the instance ends in order.
        for name, startable in (("SIGTERM", True), ("SIGHUP", False), ("SIGINT", True)):
            if not runs_row(self, name):
                continue
            with self.subTest(signal=name, service_file=startable):
                desk, instance = self.instance_with_a_session(startable)
                listed = os.path.join(desk.home, ".TrelkCorp", "trusted_sites.xml")
                with open(listed) as f:
                    before = f.read()
                # Another gateway, which the list does not hold.
                untrusted = self.uri("asked", "127.0.0.2")
                launcher = desk.start(untrusted)
                self.assertEqual(desk.finish(launcher)[1], "")
                self.assertEqual(launcher.returncode, 0)
                # The step is logged just before the question shows; the signal is read only in
                # an event loop, the question's the first after that line.
                self.assertTrue(desk.wait_for_log("Session 000asked step: trust question"), desk.log())
                instance.send_signal(getattr(signal, name))
                desk.ended(instance)
                self.assertEqual(instance.returncode, 128 + getattr(signal, name))
                with open(listed) as f:
                    self.assertEqual(f.read(), before)
                log = desk.log()
                self.assertNotIn("Session 000asked step: profile", log)
                self.assertIn("No answer from the user, taken as a refusal", log)
                self.assertIn("----Session 000asked ends----. Error occurred: The program is ending", log)

                # A new instance, which the bus starts or the start is, asks again.
                again = desk.start(untrusted)
                self.wait_until(desk, lambda: desk.log().count(self.QUESTION) == 2, "the question asked again")
                if startable:
                    self.assertEqual(desk.finish(again)[1], "")
                    self.assertEqual(again.returncode, 0)
                    handle = self.owner_handle(desk)[1]
                    signal.pidfd_send_signal(handle, signal.SIGTERM)
                    self.wait_until(desk, lambda: select.select([handle], [], [], 0)[0], "the asking instance's end")
                else:
                    again.send_signal(signal.SIGTERM)
                    desk.ended(again)
                    self.assertEqual(again.returncode, 128 + signal.SIGTERM)
                with open(listed) as f:
                    self.assertEqual(f.read(), before)
                desk.close()

    @rows("open", "hand-over")
    def test_a_network_access_launch_asking_keeps_the_instance_when_the_last_session_ends(self):
        # The only session ends (its gateway closes the connection) while a network-access
        # launch's question is open: the launch is live, the instance stays, and the question
        # waits for the user; ended by a signal, it refuses. The launch's start is answered
        # only once the launch is taken or refused: it waits through the question, and ends 1.
        for startable in (True, False):
            if not runs_row(self, road(startable)):
                continue
            with self.subTest(service_file=startable):
                desk, instance = self.instance_with_a_session(startable)
                listed = os.path.join(desk.home, ".TrelkCorp", "trusted_sites.xml")
                with open(listed) as f:
                    before = f.read()
                vpn = ("trelk-vpn://x?server=127.0.0.2&port=%d&protocol=https&sid=%s"
                       "&resourcename=Desk&resourcetype=network_access" % (self.port, "v" * 24 + "0000vpn2"))
                launcher = desk.start(vpn)
                self.assertTrue(desk.wait_for_log(self.QUESTION), desk.log())
                open(self.first_session_cut, "w").close()
                self.assertTrue(desk.wait_for_log("----Session 000first ends----. Error occurred"), desk.log())
                # Answered by the instance's main thread, after the end of the session and
                # whatever that end queued: the instance went through it and is still there.
                result = desk.call("gdbus", "call", "--session", "--dest", SERVICE, "--object-path", PATH,
                                   "--method", "org.freedesktop.DBus.Properties.GetAll", "org.freedesktop.Application")
                self.assertEqual(result.returncode, 0, result.stderr + desk.log())
                self.assertIsNone(instance.poll(), desk.log())
                self.assertNotIn("No live sessions", desk.log())
                self.assertIsNone(launcher.poll(), "the start ended before its launch was answered")
                instance.send_signal(signal.SIGTERM)
                desk.ended(instance)
                self.assertEqual(instance.returncode, 128 + signal.SIGTERM)
                with open(listed) as f:
                    self.assertEqual(f.read(), before)
                self.assertIn("No answer from the user, taken as a refusal", desk.log())
                if startable:
                    # Ending, the instance gave up the name as it refused: the start called
                    # once more, and the instance the bus started asks again. Ended too, its
                    # refusal is the start's last word.
                    self.wait_until(desk, lambda: desk.log().count(self.QUESTION) == 2, "the question asked again")
                    handle = self.owner_handle(desk)[1]
                    signal.pidfd_send_signal(handle, signal.SIGTERM)
                    self.wait_until(desk, lambda: select.select([handle], [], [], 0)[0], "the asking instance's end")
                out, err = desk.finish(launcher)
                self.assertEqual((launcher.returncode, err), (1, "trelkepi: the running instance is ending\n"))
                with open(listed) as f:
                    self.assertEqual(f.read(), before)
                desk.close()


class EndedBySignal(unittest.TestCase):
    """An instance ended by SIGTERM (a logout), SIGHUP or SIGINT ends as it ends by itself: the
    folder its session's download made in TMPDIR goes with it. A further ending signal during
    that end, up to its last moment, changes nothing (a logout sends SIGTERM and then SIGHUP).
    The session runs against the gateway simulator over HTTPS and waits at the first post, whose
    answer the gateway holds. Its update pass downloads the gateway's version file, which makes
    the folder, and goes on without asking the daemon: the version is one it cannot use. Asked,
    a sanitizer build of the daemon on a loaded machine may miss the 10 s bound of its version
    answer, and the session would ask the update-failure question, which no row answers."""

    def test_the_instance_ends_in_order_and_leaves_no_download_folder(self):
        if os.geteuid() != 0:
            self.skipTest("needs root (a mount namespace and setpriv)")
        demo, gateway = demo_with_gateway(self, {
            "/pre/config.php": [{"status": 200, "content_type": "text/xml", "body": epi_demo.profile("127.0.0.1")}],
            "/public/download/linux_policyserver.tar.ver": [epi_demo.version_answer(ask_daemon=False)],
            "/my.policy_host": [{"stall": True}]})
        # A copy the program's user may run wherever the checkout lies.
        program = os.path.join(demo.install_programs(), "trelkepi")
        site = "https://127.0.0.1:%d" % gateway.https_port
        rows = (
            # the signals sent in turn, each 5 ms after the program took the one before;
            # whether SIGHUP follows every millisecond, from once it took the last, until the
            # process has gone
            (("SIGTERM",), False), (("SIGHUP",), False), (("SIGINT",), False), (("SIGTERM", "SIGHUP"), False),
            (("SIGTERM",), True),
        )
        # The rows' instances run side by side, each on a bus and in a HOME of its own, and each
        # row goes on from its own post in a thread of its own: on a loaded machine each row
        # waits for its own share of the processors, not behind the rows before it, and its
        # signals follow its post before the program's time-out of the post can end its session.
        ends = []
        for number, (names, until_gone) in enumerate(rows):
            tmp = demo.path("tmp-%d" % number)
            os.mkdir(tmp)
            os.chown(tmp, NOBODY, NOBODY)
            desk = Desktop()
            self.addCleanup(desk.close)
            home = demo.home(site, name="home-%d" % number)
            env = dict(base_env(home), TMPDIR=tmp, DBUS_SESSION_BUS_ADDRESS=desk.env["DBUS_SESSION_BUS_ADDRESS"])
            uri = launch("signal%d" % number, gateway.https_port)
            errors = demo.path("program-%d.err" % number)
            with open(errors, "w") as err:
                instance = subprocess.Popen(demo.as_user_in_namespace(env, [program, uri]),
                                            stdout=subprocess.DEVNULL, stderr=err)
            demo.processes.append(instance)
            ends.append(SignalledAtItsPost(gateway, uri.rsplit("sid=", 1)[1], instance, tmp, home, errors,
                                           names, until_gone))
        for row in ends:
            row.start()
        for row in ends:
            with self.subTest(row.name):
                row.join()
                if row.failure:
                    self.fail(row.failure)
                folders = [name for name in row.at_post if name.startswith("trelkepi-downloads-")]
                self.assertEqual(len(folders), 1, "TMPDIR at the post held %s; %s" % (row.at_post, row.said()))
                self.assertEqual(row.left, [], row.said())
                self.assertEqual(row.instance.returncode, 128 + getattr(signal, row.names[0]), row.said())


class SignalledAtItsPost(threading.Thread):
    """One row of EndedBySignal, its instance started: waits until the gateway has the
    instance's first post, notes what its TMPDIR holds then, sends its signals and waits for its
    end. What it saw stays for the test's checks; a wait that ran out, or an instance that ended
    before its signals, is its failure, a text that says what became of the instance."""

    def __init__(self, gateway, sid, instance, tmp, home, errors, names, until_gone):
        super().__init__(daemon=True)
        self.gateway, self.sid, self.instance, self.tmp = gateway, sid, instance, tmp
        self.log_path = os.path.join(home, ".TrelkCorp", "epi.log")
        self.errors = errors
        self.names, self.until_gone = names, until_gone
        self.name = " then ".join(names) + (" then SIGHUP until gone" if until_gone else "")
        self.at_post = None
        self.left = None
        self.failure = None

    def said(self):
        """What became of the instance: its status, the end of its standard error and of its log."""
        status = "still runs" if self.instance.poll() is None else "ended with %d" % self.instance.returncode
        tails = []
        for path in (self.errors, self.log_path):
            try:
                with open(path, errors="replace") as f:
                    tails.append("".join(f.readlines()[-15:]))
            except FileNotFoundError:
                tails.append("(none)")
        return "the instance %s; its standard error ends:\n%s\nits log ends:\n%s" % (status, *tails)

    def run(self):
        try:
            self.signal_at_the_post()
        except Exception as error:  # noqa: BLE001 (the test reports it)
            self.failure = "%s; %s" % (error, self.said())

    def signal_at_the_post(self):
        posted = b"MRHSession=" + self.sid.encode()
        # Five sanitizer builds start at once: the wait is bounded from the instance's last log
        # line, not from its start.
        progress = Progress(self.log_path)
        while not any(head.startswith(b"POST /my.policy_host ") and posted in head for head in self.gateway.requests()):
            if self.instance.poll() is not None:
                raise AssertionError("the instance ended before its first post")
            if progress.ran_out():
                raise AssertionError("the session logged nothing for %d s and never reached its first post"
                                     % STATE_WAIT)
            time.sleep(0.05)
        self.at_post = os.listdir(self.tmp)
        # unshare, sh, setpriv and env each ran the next in its own place: this is the program,
        # which the test started.
        handle = os.pidfd_open(self.instance.pid)
        try:
            if select.select([handle], [], [], 0)[0]:
                raise AssertionError("the instance ended by itself, before its signals")
            for sent, name in enumerate(self.names):
                if sent:
                    wait_until_taken(self.instance.pid, getattr(signal, self.names[sent - 1]))
                    time.sleep(0.005)
                signal.pidfd_send_signal(handle, getattr(signal, name))
            if self.until_gone:
                wait_until_taken(self.instance.pid, getattr(signal, self.names[-1]))
            deadline = time.monotonic() + STATE_WAIT
            while self.until_gone and not select.select([handle], [], [], 0.001)[0]:
                if time.monotonic() >= deadline:
                    raise AssertionError("the instance never ended")
                try:
                    signal.pidfd_send_signal(handle, signal.SIGHUP)
                except ProcessLookupError:
                    break  # gone between the look and the signal
        finally:
            os.close(handle)
        finish(self.instance, self.log_path)
        self.left = os.listdir(self.tmp)


class SessionIdentifier(unittest.TestCase):
    """The demo's whole session (five posts, one-shot daemons, the recurring daemon with its
    heartbeats and logout), launched through Debian's xdg-open with the service file installed,
    while another local account reads every process's command line. The launch URI stands on
    xdg-open's (the browser's opener, out of the program's reach) and on the launching
    trelkepi's until it masks it; that start hands the launch to the instance the bus starts,
    so xdg-open ends while the session goes on, and from then on no command line holds the
    identifier. No daemon's ever does. The gateway holds its answer to the first post until
    xdg-open has ended: an opener that waited for the session would hold it to the end."""

    WATCHER_UID = 54322
    # Whether the bus starts its services with the display.
    BUS_DISPLAY = True

    def watch(self, text):
        watcher = subprocess.Popen(["setpriv", "--reuid=%d" % self.WATCHER_UID, "--regid=%d" % self.WATCHER_UID,
                                    "--clear-groups", os.environ["TRELK_CMDLINE_WATCHER"]],
                                   env={"TRELK_WATCH_TEXT": text, "TRELK_WATCH_UID": str(NOBODY)},
                                   stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: watcher.poll() is None and watcher.kill())
        self.addCleanup(watcher.stdout.close)
        # Its first scan's findings come before "ready": nothing of this test runs yet.
        for line in watcher.stdout:
            if line.strip() == "ready":
                return watcher
        self.fail("the watcher did not start")

    def wait_seen(self, watcher, pid):
        for line in watcher.stdout:
            if line.split()[:2] == ["seen", str(pid)]:
                return
        self.fail("the watcher never found the probe")

    def test_no_command_line_shows_the_identifier_once_xdg_open_has_ended(self):
        if os.geteuid() != 0:
            self.skipTest("needs root (the demo's namespace, setpriv)")
        # An identifier of this run's own: every process on the machine is watched.
        secret = "watched" + os.urandom(16).hex()[:25]
        # The update pass does not ask the daemon, which a loaded machine may keep past that
        # answer's bound; the session's own daemons run all the same.
        demo = epi_demo.Demo(os.environ["TRELK_BUILD_DIR"], None, True, session=secret, hold=True,
                             bus_display=self.BUS_DISPLAY, ask_daemon=False)
        self.addCleanup(demo.close)
        watcher = self.watch(secret)
        # The watcher finds the text where it is.
        probe = subprocess.Popen(["sh", "-c", "read line", "probe", secret], stdin=subprocess.PIPE)
        self.wait_seen(watcher, probe.pid)
        probe.communicate(timeout=30)
        demo.run()
        watcher.send_signal(signal.SIGTERM)
        output = watcher.communicate(timeout=30)[0]
        self.assertEqual(demo.failures, [])

        findings = [line.split() for line in output.splitlines()]
        held = [(int(pid), name, float(last), float(gone)) for kind, pid, name, _, last, gone in
                (f for f in findings if f[0] == "held")]
        first_seen = min(float(f[3]) for f in findings if f[0] == "held" and int(f[1]) != probe.pid)
        clean = {(int(f[1]), f[2]) for f in findings if f[0] == "clean"}
        self.assertTrue(all(gone > 0 for _, _, _, gone in held), held)
        opener = [gone for _, name, _, gone in held if name == "xdg-open"]
        self.assertTrue(opener, "xdg-open was never seen with the identifier: %s" % held)
        opener_end = max(opener)
        # Nothing holds it after xdg-open: the launching trelkepi has masked it, or ended.
        self.assertLessEqual(max(gone for _, _, _, gone in held), opener_end, held)
        self.assertFalse([h for h in held if h[1].startswith("trelkPolicySer")], held)

        # The session went on without it: xdg-open ended while the gateway held its answer to
        # the first post (an opener that waited for the session could end only after the hold's
        # limit, and after the second post), the instance the bus started, or the copy the
        # start made where the bus could not, ran it (a trelkepi never seen holding it), and
        # several daemons were read.
        posts = [int(e.split()[0]) for e in demo.gateway.events() if " POST /my.policy_host " in e]
        times = demo.gateway.request_times()
        self.assertEqual(len(posts), 5)
        first, second = times[posts[0] - 1], times[posts[1] - 1]
        self.assertLess(opener_end, second, "xdg-open ended %.2f s after the first post" % (opener_end - first))
        holders = {pid for pid, _, _, _ in held}
        self.assertTrue([pid for pid, name in clean if name == "trelkepi" and pid not in holders], output)
        self.assertGreaterEqual(len({pid for pid, name in clean if name.startswith("trelkPolicySer")}), 3, output)
        with open(demo.path("home", ".TrelkCorp", "epi.log"), errors="replace") as f:
            log = f.read()
        self.assertEqual("could not start service '%s' (org.freedesktop.DBus.Error.Spawn." % SERVICE in log,
                         not self.BUS_DISPLAY, log)
        self.assertEqual("A copy of the program took the launch" in log, not self.BUS_DISPLAY, log)
        print("\nthe identifier stood on command lines for %.3f s; xdg-open ended %+.2f s from the first post, "
              "whose answer waited for it" % (opener_end - first_seen, opener_end - first), file=sys.stderr)


class SessionIdentifierWithoutBusDisplay(SessionIdentifier):
    """The same where the bus starts its services without a display (a user bus started
    before the display): the instance it starts ends before it takes the name, and the start
    that xdg-open ran hands the launch, on a socket, to a copy of the program that it starts
    detached. xdg-open ends all the same, and the copy runs the session."""

    BUS_DISPLAY = False


class DesktopEntry(Case):
    def test_desktop_file_is_valid(self):
        result = subprocess.run(["desktop-file-validate", DESKTOP_FILE], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(DESKTOP_FILE) as f:
            entry = f.read()
        self.assertIn("MimeType=x-scheme-handler/trelk-epi;x-scheme-handler/trelk-vpn;", entry)
        self.assertIn("Exec=%s %%u" % BINARY, entry)
        for line in ("Icon=com.trelk.trelkepi", "DBusActivatable=true"):
            self.assertIn(line + "\n", entry)
        self.assertRegex(entry, r"\nComment=\w")

    def test_install_below_a_prefix_with_a_blank_and_uninstall(self):
        # make install's steps on the build tree, staged with DESTDIR.
        stage = os.path.join(self.desk.home, "stage")
        prefix = "/opt/with blank"
        build = os.environ["TRELK_BUILD_DIR"]
        install = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True,
                                 env=dict(os.environ, DESTDIR=stage), timeout=120)
        self.assertEqual(install.returncode, 0, install.stdout + install.stderr)
        programs = stage + prefix + "/trelk/epi"
        self.assertTrue(os.access(programs + "/trelkepi", os.X_OK))
        self.assertTrue(os.access(programs + "/trelkPolicyServer", os.X_OK))
        share = stage + "/usr/local/share"
        desktop = share + "/applications/com.trelk.trelkepi.desktop"
        result = subprocess.run(["desktop-file-validate", desktop], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # Exec: the desktop file's string escapes, then a shell-like word list.
        with open(desktop) as f:
            exec_line = re.search(r"^Exec=(.*)$", f.read(), re.M).group(1)
        self.assertEqual(shlex.split(exec_line.replace("\\\\", "\\")), [prefix + "/trelk/epi/trelkepi", "%u"])
        with open(share + "/dbus-1/services/com.trelk.trelkepi.service") as f:
            self.assertIn('Exec="%s/trelk/epi/trelkepi"' % prefix, f.read())
        for path in ("icons/hicolor/scalable/apps/com.trelk.trelkepi.svg", "icons/hicolor/48x48/apps/com.trelk.trelkepi.png",
                     "man/man1/trelkepi.1.gz", "man/man8/trelkPolicyServer.8.gz", "applications/mimeinfo.cache"):
            self.assertTrue(os.path.isfile(os.path.join(share, path)), path)
        with open(share + "/applications/mimeinfo.cache") as f:
            self.assertIn("x-scheme-handler/trelk-epi=com.trelk.trelkepi.desktop;", f.read())

        uninstall = subprocess.run([os.path.join(HERE, "..", "..", "scripts", "uninstall"),
                                    os.path.join(build, "install_manifest.txt")], capture_output=True, text=True,
                                   env=dict(os.environ, DESTDIR=stage))
        self.assertEqual(uninstall.returncode, 0, uninstall.stderr)
        left = [os.path.join(root, name) for root, _, files in os.walk(stage) for name in files]
        # Only the desktop database stays, without the schemes.
        self.assertEqual(left, [share + "/applications/mimeinfo.cache"])
        with open(left[0]) as f:
            self.assertNotIn("trelk", f.read())
        self.assertFalse(os.path.exists(stage + prefix + "/trelk"))

    def test_xdg_open_hands_the_uri_to_the_program(self):
        data = os.path.join(self.desk.home, "data")
        apps = os.path.join(data, "applications")
        os.makedirs(apps)
        shutil.copy(DESKTOP_FILE, apps)
        subprocess.run(["update-desktop-database", apps], check=True)
        env = dict(self.desk.env, XDG_DATA_HOME=data, XDG_DATA_DIRS=os.path.join(self.desk.home, "none"),
                   XDG_CONFIG_HOME=os.path.join(self.desk.home, "config"), DISPLAY=":404")
        uri = "trelk-epi://x?server=127.0.0.1&port=1&protocol=https&sid=bad"
        subprocess.run(AS_USER + ["xdg-open", uri], env=env, capture_output=True, timeout=60)
        self.assertIn("Failed to parse URL", self.desk.log())


def test_names(suite):
    """Every test of suite as <TestClass>.<test>, each row of a table test (rows()) as
    <TestClass>.<test>/<row> instead."""
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from test_names(test)
        else:
            name = test.id().split(".", 1)[1]
            table = getattr(getattr(test, test._testMethodName), "rows", ())
            yield from ("%s/%s" % (name, row) for row in table) if table else [name]


def take_rows(arguments):
    """The command line with each "<TestClass>.<test>/<row>" named as its test, the row noted
    in ONLY_ROWS; a row that the test does not declare ends the run with 2, before anything
    runs."""
    declared = set(test_names(unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])))
    taken = []
    for argument in arguments:
        test, slash, row = argument.partition("/")
        if slash:
            if argument not in declared:
                print("startup_test.py: no test declares the row %s" % argument, file=sys.stderr)
                sys.exit(2)
            ONLY_ROWS[test] = row
        taken.append(test)
    return taken


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        for name in test_names(unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])):
            print(name)
    else:
        unittest.main(argv=sys.argv[:1] + take_rows(sys.argv[1:]))
