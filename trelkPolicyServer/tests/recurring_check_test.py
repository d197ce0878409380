"""trelkPolicyServer's recurring checks end to end: the built binary over real pipes, the
scripted gateway simulator over HTTP and HTTPS, and the real 5-second period (times are
asserted as orders of magnitude). The rounds' finer rules run in-process with a short period
(RecurringChecks_test.cpp).

Run with TRELK_POLICY_SERVER and TRELK_TEST_INSPECTORS set;
`python3 recurring_check_test.py <TestClass>` runs one group.
"""

import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
sys.path.insert(0, HERE)
import trelk_pipe as tp  # noqa: E402
from gateway_simulator import Simulator, certificate_sha256, make_certificates  # noqa: E402
from scratch_folder import ScratchFolder  # noqa: E402
from pipe_protocol_test import BINARY, INSPECTORS, IS_ROOT, NOBODY, Isolated, env_with, pid_lines, wait_ready  # noqa: E402

SESSION = "0123456789abcdef0123456789abcdef"
NONCE = "n0nce-42"
HEARTBEAT = "/vdesk/trelk_recurring_check.eui?nonce=" + NONCE
HANGUP = "/vdesk/hangup.php3"
USER_AGENT = "Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.1; Trident/6.0; Trelk Corp Client)"
PERIOD = 5.0
CERTS = None


def expected_head(path, port):
    return ("GET %s HTTP/1.0\r\nHost: 127.0.0.1:%d\r\nCookie: MRHSession=%s\r\nUser-Agent: %s\r\n"
            "Connection: close\r\n\r\n" % (path, port, SESSION, USER_AGENT)).encode()


def target(head):
    return head.split(b"\r\n", 1)[0].split(b" ")[1].decode()


def file_request(path):
    quoted = "".join(c if c.isalnum() else "%%%02X" % ord(c) for c in path)
    return "files&count=1&name1=%s" % quoted


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def parallel(*jobs):
    """Runs the test bodies at once (each daemon spends most of its time waiting for its
    period); re-raises the first failure."""
    errors = []

    def run(job):
        try:
            job()
        except BaseException as error:  # noqa: B902 - handed to the test's thread
            errors.append(error)
    threads = [threading.Thread(target=run, args=(job,)) for job in jobs]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise errors[0]


class Recurring(Isolated):
    def gateway(self, *answers, leaf="valid"):
        gateway = Simulator(list(answers), https=(os.path.join(CERTS, leaf + ".pem"), os.path.join(CERTS, leaf + ".key")))
        self.addCleanup(gateway.close)
        return gateway

    def start(self, gateway, scheme, request, extra_env=None):
        """A daemon for the gateway that has sent its recurring check."""
        port = gateway.http_port if scheme == "http" else gateway.https_port
        env = env_with(self.home)
        env["SSL_CERT_FILE"] = os.path.join(CERTS, "ca.pem")
        env.update(extra_env or {})
        daemon = wait_ready(tp.Daemon(BINARY, url="%s://127.0.0.1:%d/" % (scheme, port), session_id=SESSION,
                                      env=env, prefix=self.prefix))
        daemon.port = port
        daemon.send(request)
        self.addCleanup(self.reap, daemon)
        return daemon

    @staticmethod
    def reap(daemon):
        if daemon.process.poll() is None:
            daemon.process.send_signal(signal.SIGTERM)
            daemon.process.wait(10)
        for stream in (daemon.process.stdin, daemon.process.stdout):
            if not stream.closed:
                stream.close()

    def home_file(self, name, text=b"checked\n"):
        path = os.path.join(self.home, name)
        with open(path, "wb") as f:
            f.write(text)
        os.chmod(path, 0o644)
        return path

    def heartbeats(self, gateway):
        return [h for h in gateway.requests() if target(h) == HEARTBEAT]

    def assert_logout_after_change(self, gateway, daemon, change, code, logouts=None):
        """Waits for two heartbeats, makes the change, and expects the process to log out
        with the code in the next round and end with status 0."""
        wait_for(lambda: len(self.heartbeats(gateway)) >= 2, 3 * PERIOD, "two heartbeats")
        change()
        changed_at = time.monotonic()
        ex = daemon.finish(timeout=3 * PERIOD)
        self.assertEqual(ex.status, 0)
        self.assertLess(time.monotonic() - changed_at, PERIOD + 4.0)
        heads = gateway.requests()
        hangups = [target(h) for h in heads if target(h).startswith(HANGUP)]
        self.assertEqual(hangups, logouts or ["%s?hangup_error=%d" % (HANGUP, code)])
        self.assertEqual(heads[-len(hangups)], expected_head("%s?hangup_error=%d" % (HANGUP, code), daemon.port))
        self.assertTrue(any("results changed. old and new" in l for l in pid_lines(self.log_path(), daemon.pid)))


class Heartbeats(Recurring):
    def test_heartbeats_then_a_removed_file_logs_out(self):
        def one(scheme):
            gateway = self.gateway(HEARTBEAT + "=200", HANGUP + "=200")
            checked = self.home_file("policy-%s.txt" % scheme)
            daemon = self.start(gateway, scheme, tp.check(tp.CHECK_FILE, file_request(checked), nonce=NONCE))
            self.assertEqual(daemon.read_check_reply()[0], 1)
            self.assert_logout_after_change(gateway, daemon, lambda: os.unlink(checked), 0x6003)
            # Every heartbeat carries the exact request; they come about a period apart, the
            # first a period after the reply.
            heads = gateway.requests()
            beats = [t for h, t in zip(heads, gateway.request_times()) if target(h) == HEARTBEAT]
            self.assertEqual([h for h in heads if target(h) == HEARTBEAT],
                             [expected_head(HEARTBEAT, daemon.port)] * len(beats))
            self.assertGreaterEqual(len(beats), 2)
            for earlier, later in zip(beats, beats[1:]):
                self.assertGreater(later - earlier, PERIOD - 1.0)
                self.assertLess(later - earlier, 2 * PERIOD)
        parallel(lambda: one("http"), lambda: one("https"))


class SessionEnd(Recurring):
    def test_gone_session_and_a_reset_logout(self):
        def gone():
            gateway = self.gateway(HEARTBEAT + "=404", HANGUP + "=200")
            daemon = self.start(gateway, "http", tp.check(tp.CHECK_PROCESS, "trelkPolicyServer", nonce=NONCE))
            self.assertEqual(daemon.read_check_reply()[0], 1)
            ex = daemon.finish(timeout=4 * PERIOD)
            self.assertEqual(ex.status, 0)
            self.assertGreater(ex.seconds_after_reply, PERIOD - 1.0)
            self.assertLess(ex.seconds_after_reply, 2 * PERIOD)
            self.assertEqual([target(h) for h in gateway.requests()], [HEARTBEAT])
            self.assertTrue(any("Session terminated. Stopping policyserver" in l
                                for l in pid_lines(self.log_path(), daemon.pid)))

        # A process of a name of its own, ended by the test: the process check turns false. The
        # copy is written before either job forks: a child forked meanwhile would hold it open
        # for writing, and its start would fail with "text file busy".
        name = "trelk_sleeper_%d" % os.getpid()
        program = os.path.join(self.home, name)
        shutil.copy("/bin/sleep", program)

        def process_ends():
            sleeper = subprocess.Popen([program, "120"])
            self.addCleanup(lambda: (sleeper.kill(), sleeper.wait()))
            gateway = self.gateway(HEARTBEAT + "=200", HANGUP + "=reset,200")
            daemon = self.start(gateway, "https", tp.check(tp.CHECK_PROCESS, name, nonce=NONCE))
            self.assertEqual(daemon.read_check_reply()[0], 1)
            self.assert_logout_after_change(gateway, daemon, lambda: (sleeper.kill(), sleeper.wait()), 0x6004,
                                            logouts=["%s?hangup_error=%d" % (HANGUP, 0x6004), HANGUP])
        parallel(gone, process_ends)


class Inspector(Recurring):
    def test_flag_file_removed(self):
        folder = os.path.join(self.home, ".TrelkCorp", "Inspectors")
        os.makedirs(folder)
        for name in os.listdir(os.path.join(INSPECTORS, "good")):
            shutil.copy(os.path.join(INSPECTORS, "good", name), folder)
        if IS_ROOT:
            for path in (folder, os.path.dirname(folder)):
                os.chown(path, NOBODY, NOBODY)

        def one(check_type):
            flag = self.home_file("flag-%d" % check_type)
            gateway = self.gateway(HEARTBEAT + "=200", HANGUP + "=200")
            daemon = self.start(gateway, "http", tp.check(check_type, "passfile=%s;reply=ok" % flag, nonce=NONCE))
            self.assertEqual(daemon.read_check_reply(), (1, b"ok"))
            self.assert_logout_after_change(gateway, daemon, lambda: os.unlink(flag), 0x6005)
        parallel(lambda: one(tp.CHECK_OESIS), lambda: one(tp.CHECK_OESIS4))


class Certificates(Recurring):
    def test_refused_and_pinned_certificates(self):
        def refused():
            gateway = self.gateway(HEARTBEAT + "=200", HANGUP + "=200", leaf="selfsigned")
            daemon = self.start(gateway, "https", tp.check(tp.CHECK_PROCESS, "trelkPolicyServer", nonce=NONCE))
            self.assertEqual(daemon.read_check_reply()[0], 1)
            wait_for(lambda: any("handshake-failed" in e for e in gateway.events()), 3 * PERIOD, "a handshake")
            wait_for(lambda: any("Heartbeat to TORVEX failed, retry (1)" in l
                                 for l in pid_lines(self.log_path(), daemon.pid)), PERIOD, "the retry line")
            # The session identifier never reached the server, and the daemon keeps trying.
            self.assertEqual(gateway.requests(), [])
            self.assertIsNone(daemon.process.poll())

        def pinned():
            gateway = self.gateway(HEARTBEAT + "=200", HANGUP + "=200", leaf="selfsigned")
            checked = self.home_file("pinned.txt")
            pin = certificate_sha256(os.path.join(CERTS, "selfsigned.pem")).upper()
            daemon = self.start(gateway, "https", tp.check(tp.CHECK_FILE, file_request(checked), nonce=NONCE),
                                extra_env={"TRELK_GATEWAY_CERT_SHA256": pin})
            self.assertEqual(daemon.read_check_reply()[0], 1)
            self.assert_logout_after_change(gateway, daemon, lambda: os.unlink(checked), 0x6003)
        parallel(refused, pinned)


def setUpModule():
    global CERTS
    folder = ScratchFolder("trelk-certs-")
    unittest.addModuleCleanup(folder.close)
    CERTS = folder.path
    make_certificates(CERTS)


if __name__ == "__main__":
    unittest.main()
