"""trelkPolicyServer as the desktop program uses it: the built binary over real pipes.

Run with TRELK_POLICY_SERVER (the binary) and TRELK_TEST_INSPECTORS (the test inspector
library folders) set; `python3 pipe_protocol_test.py <TestClass>` runs one group.
"""

import base64
import fcntl
import hashlib
import os
import pwd
import select
import shutil
import stat
import subprocess
import sys
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import trelk_pipe as tp  # noqa: E402
from scratch_folder import ScratchFolder  # noqa: E402

BINARY = os.environ["TRELK_POLICY_SERVER"]
INSPECTORS = os.environ.get("TRELK_TEST_INSPECTORS", "")
SIGNING_KEY = os.environ.get("TRELK_TEST_SIGNING_KEY", "")
VERSION = b"7261.2025.1009.1"
IS_ROOT = os.geteuid() == 0
NOBODY = 65534
NO_PASSWORD_UID = 54321  # a uid without a password entry (checked in setUpModule)
# A sanitizer report ends the daemon with SIGABRT (as make test's options have it), whatever
# options the run was given: never with the 1 some cases expect.
ENV_KEEP = {"PATH": "/usr/bin:/bin",
            "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":abort_on_error=1",
            "UBSAN_OPTIONS": os.environ.get("UBSAN_OPTIONS", "") + ":abort_on_error=1"}


def as_user(uid):
    return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups"]


def user_home(test, owner=NOBODY):
    """A temporary home folder the daemon's user owns, removed with the test."""
    home = ScratchFolder.for_test(test, "trelk-home-")
    os.chmod(home, 0o755)
    if IS_ROOT:
        os.chown(home, owner, owner)
    return home


def env_with(home=None):
    env = dict(ENV_KEEP)
    if home is not None:
        env["HOME"] = home
    return env


def pid_lines(path, pid):
    """The log lines the process wrote (the prefix carries its pid)."""
    try:
        with open(path, "rb") as f:
            return [l.decode(errors="replace") for l in f if (" %d,%d," % (pid, pid)).encode() in l]
    except FileNotFoundError:
        return []


def hidden_session_id(pid):
    """The argument vector once the daemon has hidden its session identifier; None before."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            args = f.read().split(b"\0")
    except (FileNotFoundError, ProcessLookupError):
        return None
    if len(args) > 4 and args[1] == b"run" and args[3] and args[3] == b"*" * len(args[3]):
        return args
    return None


def wait_ready(daemon, timeout=30):
    """Waits until the daemon is about to read its command, so that the times measured after
    the request leave its start-up out."""
    deadline = time.monotonic() + timeout
    while hidden_session_id(daemon.pid) is None and daemon.process.poll() is None:
        if time.monotonic() > deadline:
            raise AssertionError("daemon %d did not start" % daemon.pid)
        time.sleep(0.005)
    return daemon


def run_all(jobs):
    """Runs (request, Daemon factory, close_input) jobs at once; the exchanges in order."""
    def one(job):
        request, make, close = job
        return wait_ready(make()).exchange(request, close)
    with ThreadPoolExecutor(len(jobs)) as pool:
        return list(pool.map(one, jobs))


class Isolated(unittest.TestCase):
    """Each test gets a home folder; the daemon runs as nobody when we are root, so that the
    inspectors folder is the home's and nothing under /opt or /var is touched."""

    def setUp(self):
        self.home = user_home(self)
        self.prefix = as_user(NOBODY) if IS_ROOT else []

    def daemon(self, **kw):
        return lambda: tp.Daemon(BINARY, env=env_with(self.home), prefix=self.prefix, **kw)

    def log_path(self):
        return os.path.join(self.home, ".TrelkCorp", "policyserver.log")

    def assertEnds(self, seconds, expected):
        # Order of magnitude only: start-up and a loaded machine add to the watchdog's time.
        self.assertGreaterEqual(seconds, expected - 0.3)
        self.assertLess(seconds, expected + 2.0)


class CommandLine(unittest.TestCase):
    def run_binary(self, args, stdin=b"", session_variable=None):
        home = user_home(self, os.getuid())
        env = env_with(home)
        if session_variable is not None:
            env["TRELK_SESSION_ID"] = session_variable
        p = subprocess.run([BINARY] + args, input=stdin, capture_output=True, env=env, timeout=30)
        return p.returncode, p.stdout, p.stderr

    def test_words(self):
        long_first = "h" * 2047
        missing = b"trelkPolicyServer: Arguments error: run needs a gateway URL and a session id\n"
        too_long = b"trelkPolicyServer: Arguments error: an argument of run is longer than 2047 bytes\n"
        unknown = b"trelkPolicyServer: invalid arguments: unknown command (help, version or run)\n"
        no_variable = b"trelkPolicyServer: Arguments error: TRELK_SESSION_ID is missing, empty or longer than 2047 bytes\n"
        cases = [
            # arguments, exit status, exact output (None: only the beginning is checked), standard error
            (["version"], 0, b"\n" + BINARY.encode() + b" version = " + VERSION + b"\n", b""),
            (["version", "more", "args"], 0, b"\n" + BINARY.encode() + b" version = " + VERSION + b"\n", b""),
            (["help", "x"], 0, None, b""),
            ([], 1, b"", b"trelkPolicyServer: Arguments error: no command\n"),
            (["HELP"], 1, b"", unknown),
            (["oesisversion"], 1, b"", unknown),
            (["installoesis", "/tmp/p.tar", "sig"], 1, b"", unknown),
            ([long_first], 1, b"", unknown),
            (["h" * 2048], 1, b"", b"trelkPolicyServer: Arguments error: the command is longer than 2047 bytes\n"),
            (["run"], 1, b"", missing),
            (["run", "https://gw.example/"], 1, b"", missing),
            (["run", "https://gw.example/" + "u" * 2029, "sid"], 1, b"", too_long),   # 2048-byte URL
            (["run", "https://gw.example/", "s" * 2048], 1, b"", too_long),
            # accepted: the stop command ends them at once with status 0
            (["run", "https://gw.example/" + "u" * 2028, "sid"], 0, b"", b""),   # 2047-byte URL
            (["run", "https://gw.example/", "s" * 2047, "ignored"], 0, b"", b""),
            (["run", "gopher://gw.example/", "sid"], 0, b"", b""),
            # "-": the identifier is in TRELK_SESSION_ID (the last column; None: unset)
            (["run", "https://gw.example/", "-"], 1, b"", no_variable, None),
            (["run", "https://gw.example/", "-"], 1, b"", no_variable, ""),
            (["run", "https://gw.example/", "-"], 1, b"", no_variable, "s" * 2048),
            (["run", "https://gw.example/", "-"], 0, b"", b"", "s" * 2047),
            (["run", "https://gw.example/", "-", "ignored"], 0, b"", b"", "sid"),
            (["run", "https://gw.example/", ""], 0, b"", b""),  # any other argument is the identifier
        ]
        for args, status, output, error, *variable in cases:
            with self.subTest(args=[a[:24] for a in args], variable=(variable or [None])[0] and variable[0][:8]):
                rc, out, err = self.run_binary(args, stdin=tp.stop(), session_variable=(variable or [None])[0])
                self.assertEqual(rc, status)
                self.assertEqual(err, error)
                if output is None:
                    self.assertTrue(out.startswith(b"Help:\n" + BINARY.encode() + b"  <commands> [args]\n\n"))
                    self.assertIn(b"\t\tSID - session ID of current session\n", out)
                    self.assertTrue(out.endswith(b"\t\tSID - session ID of current session\n"))
                else:
                    self.assertEqual(out, output)

    def test_refusals_are_logged(self):
        home = user_home(self, os.getuid())
        log = "/var/log/policyserver.log" if IS_ROOT else os.path.join(home, ".TrelkCorp", "policyserver.log")
        for args, text in [([], "main, Arguments error"), (["run", "x"], "main, Arguments error"),
                           (["oesisversion"], "main, invalid arguments")]:
            with self.subTest(args=args):
                p = subprocess.Popen([BINARY] + args, env=env_with(home), stdout=subprocess.DEVNULL)
                self.assertEqual(p.wait(30), 1)
                self.assertTrue(any(text in l for l in pid_lines(log, p.pid)), pid_lines(log, p.pid))


class Commands(Isolated):
    def test_replies_and_watchdog(self):
        present = os.path.join(self.home, "present.txt")
        with open(present, "wb") as f:
            f.write(b"checked by the daemon\n")
        digest = hashlib.md5(b"checked by the daemon\n").hexdigest()
        missing = os.path.join(self.home, "missing.txt")
        enc = lambda p: "".join(c if c.isalnum() else "%%%02X" % ord(c) for c in p)
        file_request = "x&count=2&name1=%s&md51=%s&name2=%s" % (enc(present), digest, enc(missing))
        file_request_one = "x&count=1&name1=%s&size1=22" % enc(present)
        cases = [
            # request, reply (bytes, or a predicate), exit status, seconds until the end
            (tp.version(), tp.u32(1) + tp.counted(VERSION), 0, 4),
            (tp.stop(), b"", 0, 0),
            (tp.u32(5), b"", 0, 1),
            (tp.u32(0xFFFFFFFF), b"", 0, 1),
            (tp.check(tp.CHECK_PROCESS, "trelkPolicyServer"), tp.u32(1) + tp.counted("result=1"), 0, 2),
            (tp.check(tp.CHECK_PROCESS, "no_such_process_name_42"), tp.u32(0) + tp.counted("result=0"), 0, 2),
            (tp.check(tp.CHECK_PROCESS, ""), tp.u32(0) + tp.counted("result=0"), 0, 2),  # evaluates nothing
            # pseudo-files state no size and yield without end: no digest, and no copy to install
            (tp.check(tp.CHECK_FILE, "x&count=1&name1=%2Fproc%2Fself%2Fpagemap"), tp.u32(0) + tp.counted("&count=1"),
             0, 2),
            (tp.install("/proc/self/pagemap", "c2lnbmF0dXJl", "4.3.1200.0"), tp.u32(0), 0, 4),
            (tp.check(tp.CHECK_FILE, file_request),
             lambda r: tp.decode(tp.CMD_CHECK, r)[0] == 0 and b"&md5_0=" + digest.encode() in r
             and r.endswith(b"&exist_1=false&count=2"), 0, 2),
            # bits 17 to 31 are ignored: a plain file check without a nonce
            (tp.check(tp.CHECK_FILE, file_request_one, header_bits=0xFFFE0000),
             lambda r: tp.decode(tp.CMD_CHECK, r)[0] == 1, 0, 2),
            (tp.check(tp.CHECK_MACHINE_INFO, ""), lambda r: tp.decode(tp.CMD_CHECK, r)[0] == 1, 0, 2),
            # recurring with a nonce that cannot go into a heartbeat (empty, a blank): replies,
            # then the watchdog (the recurring rounds are tested with a gateway simulator)
            (tp.check(tp.CHECK_PROCESS, "trelkPolicyServer", nonce=b""), tp.u32(1) + tp.counted("result=1"), 0, 2),
            (tp.check(tp.CHECK_PROCESS, "trelkPolicyServer", nonce=b"n0 nce"), tp.u32(1) + tp.counted("result=1"), 0, 2),
            # no checker for the type: status 1 once the data was read, no reply
            (tp.check(4, "abc"), b"", 1, 0),
            (tp.check(5, ""), b"", 1, 0),
            (tp.check(tp.CHECK_FILE, "no count here"), b"", 1, 0),
            (tp.oesis_version(), tp.u32(0) + tp.counted("0.0.0.0"), 0, 4),
            # only the first of two commands is handled
            (tp.version() + tp.version(), tp.u32(1) + tp.counted(VERSION), 0, 4),
            (tp.stop() + tp.version(), b"", 0, 0),
        ]
        results = run_all([(req, self.daemon(), False) for req, _, _, _ in cases])
        for (req, reply, status, seconds), ex in zip(cases, results):
            with self.subTest(request=req[:16]):
                if callable(reply):
                    self.assertTrue(reply(ex.reply), ex.reply)
                else:
                    self.assertEqual(ex.reply, reply)
                self.assertEqual(ex.status, status)
                if status == 0:
                    self.assertEnds(ex.seconds_after_reply, seconds)

    def test_end_of_input(self):
        cases = [b"", tp.u32(2)[:2], tp.u32(0) + tp.u32(1), tp.check(tp.CHECK_PROCESS, "abc")[:-1],
                 tp.u32(4) + tp.counted("/p.tar")]
        results = run_all([(req, self.daemon(), True) for req in cases])
        for req, ex in zip(cases, results):
            with self.subTest(request=req):
                self.assertEqual((ex.status, ex.reply), (1, b""))
                self.assertLess(ex.seconds_after_request, 2.0)
        with open(self.log_path(), errors="replace") as f:
            self.assertIn("main, FATAL ERROR, read: End of file", f.read())

    def test_reader_gone(self):
        d = self.daemon()()
        d.process.stdout.close()
        d.send(tp.version())
        self.assertEqual(d.process.wait(30), 1)
        d.process.stdin.close()
        self.assertTrue(any("FATAL ERROR, write: Broken pipe" in l for l in pid_lines(self.log_path(), d.pid)))

    def test_session_id_hidden(self):
        secret = "5e55i0n-" + os.urandom(6).hex()
        d = wait_ready(tp.Daemon(BINARY, session_id=secret, env=env_with(self.home), prefix=self.prefix))
        with open("/proc/%d/cmdline" % d.pid, "rb") as f:
            cmdline = f.read()
        self.assertNotIn(secret.encode(), cmdline)
        self.assertEqual(cmdline.split(b"\0")[1:4], [b"run", b"https://gateway.invalid/", b"*" * len(secret)])
        self.assertEqual(d.exchange(tp.stop()).status, 0)

    def test_session_id_from_the_environment_is_overwritten(self):
        """Where /proc shows the environment the daemon started with, to its user and root."""
        secret = "5e55i0n-" + os.urandom(6).hex()
        d = tp.Daemon(BINARY, session_id="-", env=dict(env_with(self.home), TRELK_SESSION_ID=secret),
                      prefix=self.prefix)
        d.send(tp.check(tp.CHECK_PROCESS, "trelkPolicyServer"))
        self.assertEqual(d.read_check_reply(), (1, b"result=1"))
        with open("/proc/%d/environ" % d.pid, "rb") as f:
            environment = f.read().split(b"\0")
        self.assertIn(b"TRELK_SESSION_ID=" + b"*" * len(secret), environment)
        self.assertEqual(d.finish().status, 0)


class Descriptors(Isolated):
    def test_closed_standard_descriptors(self):
        """A descriptor closed at start is /dev/null, never the log's (which would take the reply)."""
        for fd in (0, 1, 2):
            with self.subTest(fd=fd):
                closing = ["sh", "-c", 'exec "$@" %d>&-' % fd, "sh"]
                d = tp.Daemon(BINARY, env=env_with(self.home), prefix=self.prefix + closing)
                if fd == 0:
                    # Its input is empty: the end of input before a command ends it.
                    ex = d.exchange(b"")
                    self.assertEqual(ex.status, 1)
                    self.assertTrue(any("FATAL ERROR, read: End of file" in l for l in pid_lines(self.log_path(), d.pid)),
                                    pid_lines(self.log_path(), d.pid))
                    continue
                wait_ready(d)
                # The daemon hides its session identifier first and opens the closed descriptor
                # right after: wait for that state.
                descriptor = "/proc/%d/fd/%d" % (d.pid, fd)
                deadline = time.monotonic() + 30
                while not os.path.lexists(descriptor) and d.process.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.005)
                self.assertIsNone(d.process.returncode, "the daemon ended")
                self.assertEqual(os.readlink(descriptor), "/dev/null")
                ex = d.exchange(tp.check(tp.CHECK_PROCESS, "no_such_process_name_42"))
                self.assertEqual(ex.status, 0)
                with open(self.log_path(), "rb") as f:
                    self.assertNotIn(b"result=0", f.read())

    @unittest.skipUnless(shutil.which("gdb"), "gdb is not installed")
    def test_session_id_hidden_before_the_log(self):
        """Hidden as the first thing: already when the log is set up, before any other work."""
        secret = "5e55i0n-" + os.urandom(6).hex()
        p = subprocess.run(self.prefix + ["gdb", "-batch", "-nx", "-ex", "break SGetLogLevel", "-ex", "run",
                                          "-ex", "info proc cmdline", "-ex", "kill", "--args", BINARY, "run",
                                          "https://gateway.invalid/", secret],
                           stdin=subprocess.DEVNULL, capture_output=True, env=env_with(self.home), timeout=120)
        out = p.stdout.decode(errors="replace")
        self.assertIn("cmdline = ", out)
        self.assertNotIn(secret, out)
        self.assertIn("run https://gateway.invalid/ " + "*" * len(secret), out)


class Limits(Isolated):
    def test_lengths(self):
        big = 10239
        def nonce_check(n):
            # Blanks keep the daemon out of the recurring rounds, which need a gateway.
            return tp.u32(0) + tp.u32(tp.CHECK_PROCESS | tp.CHECK_RECURRING) + tp.counted(b" " * n) + tp.counted("x")
        def data_check(n):
            return tp.u32(0) + tp.u32(tp.CHECK_PROCESS) + tp.counted(b"(" * 0 + b"x" * n)
        def package(path, sig, ver):
            return tp.install(b"/" * path, b"s" * sig, b"1" * ver)
        cases = [
            # request, replied, seconds until the end when refused
            (nonce_check(big), True, None),
            (nonce_check(big + 1)[:12], False, 2),
            (data_check(big), True, None),
            (data_check(big + 1)[:12], False, 2),
            (tp.u32(0) + tp.u32(0) + tp.u32(0xFFFFFFFF), False, 2),
            (package(511, 0, 0), True, None),
            (package(512, 0, 0)[:8], False, 4),
            (package(1, big, 0), True, None),
            (package(1, big + 1, 0)[:13], False, 4),
            (package(1, 0, big), True, None),
            (package(1, 0, big + 1)[:17], False, 4),
        ]
        results = run_all([(req, self.daemon(), False) for req, _, _ in cases])
        for (req, replied, seconds), ex in zip(cases, results):
            with self.subTest(request=req[:20]):
                self.assertEqual(ex.status, 0)
                if replied:
                    self.assertNotEqual(ex.reply, b"")
                    command = tp.CMD_OESIS_INSTALL if req[:4] == tp.u32(4) else tp.CMD_CHECK
                    decoded = tp.decode(command, ex.reply)
                    if command == tp.CMD_OESIS_INSTALL:
                        self.assertEqual(decoded, 0)  # no such package
                else:
                    self.assertEqual(ex.reply, b"")
                    self.assertEnds(ex.seconds_after_request, seconds)
        with open(self.log_path(), errors="replace") as f:
            log = f.read()
        for text in ["PolicyServerActions::DoCheck(), data size too large, quit check, 10240",
                     "PolicyServerActions::DoOesisInstall(), file path too large, quit install, 512",
                     "PolicyServerActions::DoOesisInstall(), file signature too large, quit install, 10240",
                     "PolicyServerActions::DoOesisInstall(), file version too large, quit install, 10240"]:
            self.assertIn(text, log)


@unittest.skipUnless(INSPECTORS, "the test inspector library is not built")
class Inspector(Isolated):
    def inspectors_folder(self):
        folder = os.path.join(self.home, ".TrelkCorp", "Inspectors")
        os.makedirs(folder)
        if IS_ROOT:
            for path in [folder, os.path.dirname(folder)]:
                os.chown(path, NOBODY, NOBODY)
        return folder

    def install_library(self, variant):
        folder = self.inspectors_folder()
        for name in os.listdir(os.path.join(INSPECTORS, variant)):
            shutil.copy(os.path.join(INSPECTORS, variant, name), folder)
        return folder

    def test_checks_and_version(self):
        folder = self.install_library("good")
        with open(os.path.join(folder, "OesisInspector.ver"), "w") as f:
            f.write("4.3.1200.0\nsecond line\n")
        cases = [
            (tp.check(tp.CHECK_OESIS, "rc=0;reply=all good"), tp.CMD_CHECK, (1, b"all good"), 0),
            (tp.check(tp.CHECK_OESIS4, "rc=1;reply=not good"), tp.CMD_CHECK, (0, b"not good"), 0),
            (tp.check(tp.CHECK_OESIS, "rc=0;calls=0"), tp.CMD_CHECK, (1, b""), 0),
            (tp.oesis_version(), tp.CMD_OESIS_VERSION, (1, b"4.3.1200.0"), 0),
        ]
        results = run_all([(req, self.daemon(), False) for req, _, _, _ in cases])
        for (req, command, reply, status), ex in zip(cases, results):
            with self.subTest(request=req[:16]):
                self.assertEqual(tp.decode(command, ex.reply), reply)
                self.assertEqual(ex.status, status)

    def test_unloadable_library(self):
        for variant in ["notalib", None]:
            with self.subTest(variant=variant):
                self.setUp()
                if variant:
                    self.install_library(variant)
                ex = self.daemon()().exchange(tp.check(tp.CHECK_OESIS, "rc=0"))
                self.assertEqual((ex.status, ex.reply), (1, b""))

    def test_empty_version_line(self):
        folder = self.inspectors_folder()
        with open(os.path.join(folder, "OesisInspector.ver"), "w") as f:
            f.write("\n4.3.1200.0\n")
        ex = self.daemon()().exchange(tp.oesis_version())
        self.assertEqual(tp.decode(tp.CMD_OESIS_VERSION, ex.reply), (0, b"0.0.0.0"))


@unittest.skipUnless(SIGNING_KEY, "built without the test signing key")
class Installs(Isolated):
    """Signed packages installed by daemons that run at the same moment."""

    def setUp(self):
        super().setUp()
        self.folder = os.path.join(self.home, ".TrelkCorp", "Inspectors")
        self.lock = self.folder + ".lock"
        os.makedirs(self.folder)
        # Each package's link stays inside on its own; s -> . and k -> s/s/.. together lead
        # out of the folder (k ends in its parent).
        self.up_to_top = self.package("top", {"s": "."})
        self.up_and_out = self.package("out", {"k": "s/s/.."})

    def package(self, name, links):
        tree = os.path.join(self.home, "src-" + name)
        os.makedirs(tree)
        with open(os.path.join(tree, name + ".dat"), "w") as f:
            f.write(name)
        for link, target in links.items():
            os.symlink(target, os.path.join(tree, link))
        path = os.path.join(self.home, name + ".tgz")
        subprocess.run(["tar", "-C", tree, "-czf", path, "."], check=True)
        signature = subprocess.run(["openssl", "dgst", "-md5", "-sign", SIGNING_KEY, path], check=True,
                                   capture_output=True).stdout
        return tp.install(path, base64.b64encode(signature), "4.3.1200.0")

    def give_to_daemon_user(self):
        """The daemon runs as nobody when we are root: it must own what it changes."""
        if IS_ROOT:
            for root, dirs, files in os.walk(os.path.dirname(self.folder)):
                for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                    os.lchown(name, NOBODY, NOBODY)

    def links_leading_out(self):
        top = os.path.realpath(self.folder)
        out = []
        for root, dirs, files in os.walk(self.folder):
            for name in dirs + files:
                path = os.path.join(root, name)
                target = os.path.realpath(path)
                if os.path.islink(path) and os.path.commonpath([top, target]) != top:
                    out.append("%s -> %s" % (path, target))
        return out

    def test_two_at_once_take_turns(self):
        # The vetting walks the whole folder: a thousand files make the moment between one
        # daemon's vetting and its move longer, for the other's to fall in it.
        for i in range(10):
            filler = os.path.join(self.folder, "rules%02d" % i)
            os.mkdir(filler)
            for j in range(100):
                open(os.path.join(filler, "%03d.dat" % j), "w").close()
        self.give_to_daemon_user()
        ended = []
        for trial in range(12):
            with self.subTest(trial=trial):
                daemons = [self.daemon()(), self.daemon()()]
                ended += daemons
                for d in daemons:
                    wait_ready(d)
                for d, request in zip(daemons, [self.up_to_top, self.up_and_out]):
                    d.send(request)
                # The turn ends before the reply; the watchdog's seconds after it are waited
                # for all at once at the end.
                replies = [self.install_reply(d) for d in daemons]
                self.assertEqual(self.links_leading_out(), [])
                # Whichever came first is installed; the other is refused on its links, never
                # turned away as busy (it waited for its turn).
                self.assertEqual(sorted(replies), [0, 1])
                installed = dict(zip(["s", "k"], replies))
                for link, flag in installed.items():
                    self.assertEqual(os.path.islink(os.path.join(self.folder, link)), flag == 1, link)
                refused = daemons[replies.index(0)]
                log = "".join(pid_lines(self.log_path(), refused.pid))
                self.assertIn("(with the links already installed)", log)
                self.assertNotIn("Another installation", log)
                for link in installed:
                    if os.path.lexists(os.path.join(self.folder, link)):
                        os.unlink(os.path.join(self.folder, link))
        self.assertEqual([d.finish().status for d in ended], [0] * len(ended))

    def test_waits_for_the_turn(self):
        self.give_to_daemon_user()
        holder = os.open(self.lock, os.O_RDONLY | os.O_CREAT, 0o644)
        self.addCleanup(os.close, holder)
        fcntl.flock(holder, fcntl.LOCK_EX)
        d = wait_ready(self.daemon()())
        d.send(self.up_to_top)
        deadline = time.monotonic() + 60
        while not self.holds_open(d.pid, self.lock):
            self.assertIsNone(d.process.poll())
            self.assertLess(time.monotonic(), deadline, "the daemon never opened the lock file")
            time.sleep(0.005)
        self.assertFalse(os.path.lexists(os.path.join(self.folder, "s")))
        fcntl.flock(holder, fcntl.LOCK_UN)
        ex = d.finish()
        self.assertEqual((ex.status, tp.decode(tp.CMD_OESIS_INSTALL, ex.reply)), (0, 1))
        self.assertEqual(os.readlink(os.path.join(self.folder, "s")), ".")

    @staticmethod
    def install_reply(daemon, timeout=60):
        """The install's decoded reply as soon as it is whole; None when the daemon ended first."""
        fd = daemon.process.stdout.fileno()
        raw = b""
        deadline = time.monotonic() + timeout
        while len(raw) < 4:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise AssertionError("no reply from daemon %d" % daemon.pid)
            chunk = os.read(fd, 4 - len(raw))
            if not chunk:
                return None
            raw += chunk
        return tp.decode(tp.CMD_OESIS_INSTALL, raw)

    @staticmethod
    def holds_open(pid, path):
        try:
            return any(os.readlink("/proc/%d/fd/%s" % (pid, fd)) == os.path.realpath(path)
                       for fd in os.listdir("/proc/%d/fd" % pid))
        except (FileNotFoundError, ProcessLookupError):
            return False


@unittest.skipUnless(IS_ROOT, "needs root to run the daemon as other users")
class LogPlacement(unittest.TestCase):
    def spawn(self, uid, home):
        d = tp.Daemon(BINARY, env=env_with(home), prefix=as_user(uid))
        self.assertEqual(d.exchange(tp.stop()).status, 0)
        return d.pid

    def test_places(self):
        home = user_home(self)
        user_log = os.path.join(home, ".TrelkCorp", "policyserver.log")
        # HOME set: the per-user folder is made, the file belongs to the user.
        pid = self.spawn(NOBODY, home)
        self.assertTrue(pid_lines(user_log, pid))
        self.assertEqual(os.stat(user_log).st_uid, NOBODY)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(user_log)).st_mode), 0o750)
        # Root: /var/log.
        d = tp.Daemon(BINARY, env=env_with(home))
        self.assertEqual(d.exchange(tp.stop()).status, 0)
        self.assertTrue(pid_lines("/var/log/policyserver.log", d.pid))
        # HOME unset, password entry: its home folder (nobody's does not exist: no log, and
        # nothing falls back to /tmp).
        pid = self.spawn(NOBODY, None)
        self.assertFalse(pid_lines("/tmp/policyserver.log", pid))
        self.assertFalse(pid_lines(user_log, pid))

    def test_no_password_entry(self):
        tmp_log = "/tmp/policyserver.log"
        self.clear(tmp_log)
        self.addCleanup(self.clear, tmp_log)
        pid = self.spawn(NO_PASSWORD_UID, None)
        self.assertTrue(pid_lines(tmp_log, pid))
        # A link planted in /tmp by someone else is never written through.
        self.clear(tmp_log)
        folder = ScratchFolder.for_test(self, "trelk-target-")
        os.chmod(folder, 0o755)
        target = os.path.join(folder, "target")
        open(target, "w").close()
        os.chmod(target, 0o666)
        for plant in [os.symlink, os.link]:
            with self.subTest(plant=plant.__name__):
                self.clear(tmp_log)
                plant(target, tmp_log)
                self.spawn(NO_PASSWORD_UID, None)
                self.assertEqual(os.path.getsize(target), 0)

    def test_root_log_folder(self):
        # A private mount namespace with an empty /var, so the real /var/log is not touched.
        script = ('mount -t tmpfs none /var || exit 99; %s; "$0" version; echo " status=$?"; '
                  'test -d /var/log && grep -c "Policyserver version" /var/log/policyserver.log')
        cases = [("touch /var/log", b" status=1\n"),          # not a folder: refused before any command
                 (":", b"\n%s version = %s\n status=0\n1\n" % (BINARY.encode(), VERSION))]  # made
        for prepare, output in cases:
            with self.subTest(prepare=prepare):
                p = subprocess.run(["unshare", "-m", "sh", "-c", script % prepare, BINARY], capture_output=True,
                                   env=env_with("/root"), timeout=30)
                self.skip_without_namespace(p)
                self.assertEqual(p.stdout, output)

    def test_empty_home_field(self):
        """A password entry whose home field is empty names no home folder: the log goes to
        /tmp/, as without an entry (a private mount namespace with its own /tmp and passwd)."""
        with open("/etc/passwd") as f:
            entries = f.read()
        passwd = os.path.join(ScratchFolder.for_test(self, "trelk-passwd-"), "passwd")
        with open(passwd, "w") as f:
            f.write(entries + "trelkempty:x:%d:%d:no home::/bin/sh\n" % (NO_PASSWORD_UID, NO_PASSWORD_UID))
        os.chmod(passwd, 0o644)
        # The binary is run through a descriptor opened before /tmp is covered: the build
        # tree itself may lie under /tmp.
        script = ('exec 3<"$0"; mount --bind "$1" /etc/passwd && mount -t tmpfs none /tmp || exit 99; '
                  'printf "\\001\\000\\000\\000" | %s /proc/self/fd/3 run https://gateway.invalid/ sid; echo "status=$?"; '
                  'grep -c "Policyserver version" /tmp/policyserver.log; test -e /.TrelkCorp && echo "root folder"'
                  % " ".join(as_user(NO_PASSWORD_UID)))
        p = subprocess.run(["unshare", "-m", "sh", "-c", script, BINARY, passwd], capture_output=True,
                           env=env_with(None), timeout=30)
        self.skip_without_namespace(p)
        self.assertEqual(p.stdout, b"status=0\n1\n", p.stderr)

    def skip_without_namespace(self, p):
        """Skips where this root may not make a mount namespace (a container without the right:
        unshare refused); unshare failing otherwise, or a mount that fails inside the namespace
        it made (status 99), fails the test: nothing was checked."""
        if b"unshare failed: Operation not permitted" in p.stderr:
            self.skipTest("no private mount namespace here")
        self.assertNotIn(b"unshare failed", p.stderr, p.stderr)
        self.assertNotEqual(p.returncode, 99, p.stderr)

    @staticmethod
    def clear(path):
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass

    def test_links_in_user_folder_replaced(self):
        home = user_home(self)
        folder = os.path.join(home, ".TrelkCorp")
        os.mkdir(folder, 0o750)
        os.chown(folder, NOBODY, NOBODY)
        log = os.path.join(folder, "policyserver.log")
        target = os.path.join(home, "target")
        for plant in [os.symlink, os.link]:
            with self.subTest(plant=plant.__name__):
                with open(target, "w") as f:
                    f.write("untouched\n")
                os.chown(target, NOBODY, NOBODY)
                if os.path.lexists(log):
                    os.unlink(log)
                plant(target, log)
                pid = self.spawn(NOBODY, home)
                self.assertEqual(open(target).read(), "untouched\n")
                self.assertFalse(os.path.islink(log))
                self.assertEqual(os.stat(log).st_nlink, 1)
                self.assertTrue(pid_lines(log, pid))


def setUpModule():
    try:
        pwd.getpwuid(NO_PASSWORD_UID)
        raise unittest.SkipTest("uid %d has a password entry" % NO_PASSWORD_UID)
    except KeyError:
        pass


if __name__ == "__main__":
    unittest.main()
