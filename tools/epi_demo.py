"""trelkepi's part of the demo: the desktop program as a browser starts it, through xdg-open and
its desktop file, against the gateway simulator over HTTPS, without changing the machine.

    epi_demo.py <build folder> [--shots <folder>] [--check]

Everything runs as an unprivileged user (setpriv, nobody) in a private mount namespace in which
"/etc/ssl/certs" is a copy with the demo's throw-away CA added, on a session bus of its own,
with a demo HOME (its trusted-site list names the gateway) and a demo XDG_DATA_HOME holding the
desktop file; Qt draws offscreen, and Xvfb supplies the DISPLAY without which xdg-open does not
use scheme handlers. Nothing is written outside a temporary folder (and the shots folder).
--check makes the run a test: quieter, and the exit status says whether every step was seen.
Needs root (the namespace, the bind mount and setpriv)."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gateway_simulator as gs  # noqa: E402

NOBODY = 65534
SESSION = "demo0session0identifier00000042"
TRUST = "/etc/ssl/certs"


def say(text=""):
    print(text, flush=True)


class Demo:
    def __init__(self, build, shots, check):
        self.build = os.path.abspath(build)
        self.shots = shots
        self.check = check
        self.work = tempfile.mkdtemp(prefix="trelkepi-demo-")
        os.chmod(self.work, 0o755)
        self.failures = []
        self.processes = []

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def expect(self, condition, what):
        if not condition:
            self.failures.append(what)
            say("   !! missing: " + what)

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(self.work, ignore_errors=True)

    # --- the machine as the demo sees it ---------------------------------------------------

    def install_programs(self):
        """Both programs in one folder, as make install lays them out."""
        folder = self.path("trelk", "epi")
        os.makedirs(folder)
        for source in ("trelkepi/trelkepi", "trelkPolicyServer/trelkPolicyServer"):
            shutil.copy2(os.path.join(self.build, source), folder)
        return folder

    def trust_store(self):
        """A copy of the system's trust folder with the demo CA added (file, hash link and
        bundle), bound over the real one inside the namespace only."""
        certs = self.path("certs")
        gs.make_certificates(certs)
        store = self.path("ssl-certs")
        shutil.copytree(TRUST, store, symlinks=True)
        shutil.copy(os.path.join(certs, "ca.pem"), os.path.join(store, "trelk-demo-ca.pem"))
        subprocess.run(["openssl", "rehash", store], check=True, capture_output=True)
        bundle = os.path.join(store, "ca-certificates.crt")
        if os.path.islink(bundle):
            os.unlink(bundle)
            shutil.copy(os.path.realpath(os.path.join(TRUST, "ca-certificates.crt")), bundle)
        with open(bundle, "a") as out, open(os.path.join(certs, "ca.pem")) as ca:
            out.write(ca.read())
        return certs

    def home(self, site):
        """The demo user's HOME: the gateway on the trusted-site list."""
        home = self.path("home")
        trelk = os.path.join(home, ".TrelkCorp")
        os.makedirs(trelk)
        with open(os.path.join(trelk, "trusted_sites.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="utf-8"?>\n'
                    "<version>1.0</version><sites><site>%s</site></sites>" % site)
        for root, dirs, files in os.walk(home):
            for name in dirs + files + [""]:
                os.chown(os.path.join(root, name), NOBODY, NOBODY)
        os.chmod(home, 0o700)
        return home

    def desktop_data(self, programs):
        """XDG_DATA_HOME with the desktop file naming the demo's program."""
        data = self.path("data")
        apps = os.path.join(data, "applications")
        os.makedirs(apps)
        with open(os.path.join(HERE, "..", "trelkepi", "com.trelk.trelkepi.desktop.in")) as f:
            entry = f.read().replace("@TRELK_EPI_DIR@", programs)
        with open(os.path.join(apps, "com.trelk.trelkepi.desktop"), "w") as f:
            f.write(entry)
        subprocess.run(["update-desktop-database", apps], check=True)
        return data

    def display(self):
        for number in range(90, 140):
            if not os.path.exists("/tmp/.X11-unix/X%d" % number) and not os.path.exists("/tmp/.X%d-lock" % number):
                xvfb = subprocess.Popen(["Xvfb", ":%d" % number, "-nolisten", "tcp"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.processes.append(xvfb)
                for _ in range(100):
                    if os.path.exists("/tmp/.X11-unix/X%d" % number):
                        return ":%d" % number
                    time.sleep(0.05)
        raise RuntimeError("no display for xdg-open")

    # --- the run ----------------------------------------------------------------------------

    def as_user_in_namespace(self, env, command):
        """command (a list) as nobody, in a mount namespace where the demo trust store is the
        system's, with exactly env."""
        script = ('mount --make-rprivate / && mount --bind "$0" %s || exit 99; '
                  'exec setpriv --reuid=%d --regid=%d --clear-groups --inh-caps=-all env -i "$@"'
                  % (TRUST, NOBODY, NOBODY))
        return ["unshare", "--mount", "sh", "-c", script, self.path("ssl-certs")] + \
            ["%s=%s" % item for item in sorted(env.items())] + command

    def run(self):
        programs = self.install_programs()
        certs = self.trust_store()
        gateway = gs.Simulator([], https=(os.path.join(certs, "valid.pem"), os.path.join(certs, "valid.key")))
        self.processes.append(gateway.process)
        site = "127.0.0.1"
        home = self.home(site)
        data = self.desktop_data(programs)
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "XDG_DATA_HOME": data,
               "XDG_DATA_DIRS": self.path("none"), "XDG_CONFIG_HOME": os.path.join(home, ".config"),
               "XDG_RUNTIME_DIR": home, "QT_QPA_PLATFORM": "offscreen", "DISPLAY": self.display(),
               "LANG": "C.UTF-8"}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]

        say("== trelkepi through xdg-open, as user nobody, on a session bus of its own")
        say("   gateway simulator: https://%s:%d/ (its certificate is signed by the demo CA, which"
            % (site, gateway.https_port))
        say("   only this run's mount namespace trusts)")
        # The demo CA is trusted inside the namespace and nowhere else.
        probe = subprocess.run(self.as_user_in_namespace(env, ["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}",
                                                               "https://%s:%d/" % (site, gateway.https_port)]),
                               capture_output=True, text=True)
        outside = subprocess.run(["curl", "-sS", "-o", "/dev/null", "https://%s:%d/" % (site, gateway.https_port)],
                                 capture_output=True, text=True)
        self.expect(probe.returncode == 0 and outside.returncode != 0,
                    "the demo CA trusted inside the namespace only")
        refusal = (outside.stderr.strip().splitlines() or ["accepted"])[0]
        say("   curl as nobody inside the namespace: HTTP %s; outside it: %s" % (probe.stdout or "-", refusal))

        uri = "trelk-epi://x?server=%s&port=%d&protocol=https&sid=%s" % (site, gateway.https_port, SESSION)
        say("-> xdg-open \"%s\"" % uri)
        started = time.monotonic()
        launch = subprocess.run(self.as_user_in_namespace(env, ["dbus-run-session", "--", "xdg-open", uri]),
                                capture_output=True, text=True, timeout=300)
        say("   xdg-open returned %d after %.1f s" % (launch.returncode, time.monotonic() - started))
        log = os.path.join(home, ".TrelkCorp", "epi.log")
        lines = []
        if os.path.exists(log):
            with open(log, errors="replace") as f:
                lines = [line.rstrip("\n") for line in f if ", /" in line]
        self.expect(any(uri in line or "URL" in line or "Session" in line for line in lines),
                    "trelkepi received the launch URI")
        say("   trelkepi's log (%s):" % log.replace(self.work, "<demo>"))
        for line in lines[-12:]:
            say("      | " + line.split(", ", 4)[-1][:150])
        for event in gateway.events():
            say("   gateway: " + event)

        if self.shots:
            self.dialog_shots(certs, site)

    def dialog_shots(self, certs, site):
        say("== the main dialogs, drawn with the demo gateway's certificate")
        os.makedirs(self.shots, exist_ok=True)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=self.path("shots-home"))
        result = subprocess.run([os.path.join(self.build, "trelkepi", "trelkepi_dialog_shots"),
                                 os.path.join(certs, "valid.pem"), site, self.shots],
                                env=env, capture_output=True, text=True, timeout=120)
        saved = result.stdout.split()
        self.expect(result.returncode == 0 and len(saved) >= 4, "the dialog pictures")
        for path in saved:
            say("   saved " + path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--shots")
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    if os.geteuid() != 0:
        say("epi_demo: needs root (a mount namespace, a bind mount and setpriv); skipped")
        return 0
    demo = Demo(args.build, args.shots, args.check)
    try:
        demo.run()
    finally:
        demo.close()
    if demo.failures:
        say("epi_demo: not seen: " + "; ".join(demo.failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
