"""trelkepi's part of the demo: the desktop program as a browser starts it, through xdg-open and
its desktop file, against the gateway simulator over HTTPS, without changing the machine.

    epi_demo.py <build folder> [--shots <folder>] [--check]

Everything runs as an unprivileged user (setpriv, nobody) in a private mount namespace in which
"/etc/ssl/certs" is a copy with the demo's throw-away CA added, on a session bus of its own,
with a demo HOME (its trusted-site list names the gateway) and a demo XDG_DATA_HOME holding the
desktop file and the D-Bus service file, as an installation lays them out: the program that
xdg-open starts hands the launch to the one the bus starts, and xdg-open ends at once. Qt
draws offscreen, and Xvfb supplies the DISPLAY without which xdg-open does not use scheme
handlers. Nothing is written outside a temporary folder (and the shots folder).
--check makes the run a test: quieter, and the exit status says whether every step was seen.
Needs root (the namespace, the bind mount and setpriv)."""

import argparse
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import display_server  # noqa: E402
import gateway_simulator as gs  # noqa: E402
import session_bus  # noqa: E402
from scratch_folder import ScratchFolder  # noqa: E402

NOBODY = 65534
SESSION = "demo0session0identifier000000042"
TRUST = "/etc/ssl/certs"
VERSION = "7261.2025.1009.1"
NONCE = "demo-nonce-1"
HEARTBEAT = "/vdesk/trelk_recurring_check.eui"
LOGOUT = "/vdesk/hangup.php3"
HEARTBEATS_BEFORE_CHANGE = 2


def log_text(line):
    """The source label and the text of one five-field log line (after the function's full
    signature, whose parameter lists may hold ", ")."""
    match = re.search(r", \d+, (/\w+), \d+, ", line)
    if not match:
        return "", line
    rest = line[match.end():]
    depth = 0
    for i, c in enumerate(rest):
        if c in "([<":
            depth += 1
        elif c in ")]>":
            depth -= 1
        elif depth == 0 and rest.startswith(", ", i):
            return match.group(1), rest[i + 2:]
    return match.group(1), rest


def profile(site):
    """The connectivity profile: the gateway's own address, and the packages of the update
    pass (the policy server and the program itself, both at the installed version)."""
    packages = "".join("<ITEM><ID>%s</ID><VERSION>%s</VERSION><SIGNATURE></SIGNATURE><SOURCE>/public/%s</SOURCE>"
                       "</ITEM>" % (name, VERSION, name) for name in ("PolicyServer", "EndpointCheckAppX64.deb"))
    return ('<?xml version="1.0" encoding="UTF-8"?><PROFILE>'
            "<SERVERS><SITEM><ADDRESS>%s</ADDRESS><ALIAS>Demo gateway</ALIAS></SITEM></SERVERS>"
            "<SESSION><SAVEONEXIT>0</SAVEONEXIT></SESSION><LOCATIONS><CORPORATE></CORPORATE></LOCATIONS>"
            "<AUTOUPDATE></AUTOUPDATE><AUTOUPDATE_MAC></AUTOUPDATE_MAC>"
            "<AUTOUPDATE_LINUX><PACKAGE>%s</PACKAGE></AUTOUPDATE_LINUX>"
            "<ServerIpCheck><IP_ServerIP>%s</IP_ServerIP></ServerIpCheck><LocalNetCheck></LocalNetCheck></PROFILE>"
            % (site, packages, site))


def version_answer(ask_daemon=True):
    """The gateway's answer for the policy server's version file: the installed version, which
    the update pass then compares with the daemon's own; without ask_daemon a text that is no
    version, and the pass goes on without asking the daemon, whose sanitizer build may answer
    after the pass's 10 s bound on a loaded machine."""
    return {"status": 200, "body": (VERSION if ask_daemon else "no version") + "\n"}


CHECKED_TEXT = "must stay in place\n"


def inspection_answers(checked):
    """The gateway's answers to the five posts: a process check, a file check, the machine
    information, a recurring file check, then the last agent."""
    quoted = "".join(c if c.isalnum() else "%%%02X" % ord(c) for c in checked)
    files = "files&count=1&name1=%s&size1=%d" % (quoted, len(CHECKED_TEXT))
    return [
        "<security_token>t1</security_token><inspector_id>process_checker_inspector</inspector_id>"
        "<inspector_data>trelkPolicyServer</inspector_data>",
        "<security_token>t2</security_token><inspector_id>file_checker_inspector</inspector_id>"
        "<inspector_data>%s</inspector_data>" % files,
        "<security_token>t3</security_token><inspector_id>machine_info_checker_inspector</inspector_id>",
        "<security_token>t4</security_token><inspector_id>file_checker_inspector</inspector_id>"
        "<inspector_continuous_check>1</inspector_continuous_check><inspector_nonce>%s</inspector_nonce>"
        "<inspector_data>%s</inspector_data>" % (NONCE, files),
        "<last_agent>1</last_agent>",
    ]


def say(text=""):
    print(text, flush=True)


# Run by bash on the demo's session bus: the launch URI arrives on standard input, so that no
# process of the demo's own holds it on its command line while the session runs. Prints when
# xdg-open has ended, with its status, then waits until the program has released its bus name:
# the instance that ran the session has ended. The release cannot pass unseen: the monitor has
# subscribed before xdg-open runs (its second line answers a call made after the subscription).
LAUNCH = """read -r uri
exec 3< <(exec gdbus monitor --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus)
monitor=$!
read -r _ <&3 && read -r _ <&3 || exit 3
xdg-open "$uri" </dev/null 3<&-
status=$?
echo "xdg-open ended $status"
if [ $status -eq 0 ] && grep -q "NameOwnerChanged ('com.trelk.trelkepi', ':[0-9.]*', '')" <&3; then
    echo "trelkepi ended"
fi
kill $monitor
exit $status
"""

# Put before LAUNCH for a bus that starts its services without a display (a user bus started
# before the display, as with startx without its environment imported): the instance the bus
# starts cannot open one and ends, and the start that xdg-open ran has to see to the launch.
NO_DISPLAY_FOR_BUS = """gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.UpdateActivationEnvironment "{'QT_QPA_PLATFORM': 'xcb', 'DISPLAY': ''}" \
    </dev/null >/dev/null || exit 3
"""


class Demo:
    def __init__(self, build, shots, check, session=SESSION, hold=False, bus_display=True, ask_daemon=True):
        """session: the launch's session identifier (a test that looks for it on command
        lines gives one of its own). hold: the gateway holds its answer to the first post
        until xdg-open has ended, which it does only when it does not wait for the session.
        bus_display: whether the bus starts its services with the display (otherwise the
        start that xdg-open ran cannot hand the launch to an instance the bus starts).
        ask_daemon: whether the update pass asks the daemon its version (version_answer)."""
        self.build = os.path.abspath(build)
        self.shots = shots
        self.check = check
        self.session = session
        self.folder = ScratchFolder("trelkepi-demo-")
        self.work = self.folder.path
        os.chmod(self.work, 0o755)
        self.hold = self.path("opener-ended") if hold else None
        self.bus_display = bus_display
        self.ask_daemon = ask_daemon
        self.failures = []
        self.processes = []
        self.gateways = []
        self.displays = []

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
        for display in self.displays:
            display.close()
        for gateway in self.gateways:
            gateway.close()
        self.folder.close()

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

    def home(self, *sites, name="home"):
        """The demo user's HOME: the gateway on the trusted-site list, the version the last
        component installation recorded, and the file the checks look at. name: its folder in
        the demo's, for runs that each need a HOME (and so a log) of their own."""
        home = self.path(name)
        trelk = os.path.join(home, ".TrelkCorp")
        os.makedirs(os.path.join(trelk, "Inspectors"))
        with open(os.path.join(trelk, "trusted_sites.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="utf-8"?>\n'
                    "<version>1.0</version><sites>%s</sites>" % "".join("<site>%s</site>" % s for s in sites))
        with open(os.path.join(trelk, "Inspectors", "OesisInspector.ver"), "w") as f:
            f.write(VERSION + "\n")
        with open(os.path.join(home, "policy.txt"), "w") as f:
            f.write(CHECKED_TEXT)
        for root, dirs, files in os.walk(home):
            for name in dirs + files + [""]:
                os.chown(os.path.join(root, name), NOBODY, NOBODY)
        os.chmod(home, 0o700)
        return home

    def client_data_key(self):
        """The key this build signs client data with (its CMake cache)."""
        with open(os.path.join(self.build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("TRELK_CLIENT_DATA_KEY:"):
                    return line.split("=", 1)[1].strip()
        raise RuntimeError("no TRELK_CLIENT_DATA_KEY in the build's cache")

    def desktop_data(self, programs):
        """XDG_DATA_HOME with the desktop file and the D-Bus service file naming the demo's
        program."""
        data = self.path("data")
        for template, folder in (("com.trelk.trelkepi.desktop.in", "applications"),
                                 ("com.trelk.trelkepi.service.in", os.path.join("dbus-1", "services"))):
            os.makedirs(os.path.join(data, folder))
            with open(os.path.join(HERE, "..", "trelkepi", template)) as f:
                entry = f.read().replace("@TRELK_EPI_EXEC@", os.path.join(programs, "trelkepi"))
            with open(os.path.join(data, folder, template[:-len(".in")]), "w") as f:
                f.write(entry)
        subprocess.run(["update-desktop-database", os.path.join(data, "applications")], check=True)
        return data

    def display(self):
        """The DISPLAY of a new X server of the demo's own (display_server.XServer), which
        serves once this returns and ends with the demo, after its programs."""
        server = display_server.XServer()
        self.displays.append(server)
        return server.display

    def displays_said(self):
        """Whether the demo's X servers still run and what they said, for a failure's message."""
        return "; ".join(server.describe() for server in self.displays)

    def start_gateway(self, certs, options=()):
        """A gateway simulator over HTTPS with the demo CA's server certificate (certs: the
        folder trust_store made); close() stops it and removes its record."""
        gateway = gs.Simulator([], https=(os.path.join(certs, "valid.pem"), os.path.join(certs, "valid.key")),
                               options=list(options))
        self.gateways.append(gateway)
        return gateway

    # --- the run ----------------------------------------------------------------------------

    def scripted_launch(self, certs, script):
        """The benchmarks' launch: a gateway simulator over HTTPS answering from the JSON file
        script, a HOME that trusts it, the program's environment and the launch URI."""
        gateway = self.start_gateway(certs, ["--script", script])
        port = gateway.https_port
        home = self.home("https://127.0.0.1:%d" % port)
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "QT_QPA_PLATFORM": "offscreen", "XDG_RUNTIME_DIR": home,
               "LANG": "C.UTF-8"}
        uri = "trelk-epi://x?server=127.0.0.1&port=%d&protocol=https&sid=%s" % (port, self.session)
        return gateway, env, uri

    def as_user_in_namespace(self, env, command):
        """command (a list) as nobody, in a mount namespace where the demo trust store is the
        system's, with exactly env."""
        script = ('mount --make-rprivate / && mount --bind "$0" %s || exit 99; '
                  'exec setpriv --reuid=%d --regid=%d --clear-groups --inh-caps=-all env -i "$@"'
                  % (TRUST, NOBODY, NOBODY))
        return ["unshare", "--mount", "sh", "-c", script, self.path("ssl-certs")] + \
            ["%s=%s" % item for item in sorted(env.items())] + command

    @staticmethod
    def session_bus(env, services=()):
        """dbus-run-session up to the command it runs, for env (as_user_in_namespace): a bus of
        the demo's own that listens in env's HOME and starts services from the folders
        services alone (session_bus.py), never the machine's."""
        return ["dbus-run-session", "--config-file=" + session_bus.config(env["HOME"], services), "--"]

    def run(self):
        programs = self.install_programs()
        certs = self.trust_store()
        site = "127.0.0.1"
        checked = self.path("home", "policy.txt")
        answers = [{"status": 200, "body": a} for a in inspection_answers(checked)]
        if self.hold:
            answers[0]["until"] = self.hold
        script = self.path("gateway.json")
        with open(script, "w") as f:
            json.dump({"/pre/config.php": [{"status": 200, "content_type": "text/xml", "body": profile(site)}],
                       "/public/download/linux_policyserver.tar.ver": [version_answer(self.ask_daemon)],
                       "/my.policy_host": answers,
                       HEARTBEAT: [{"status": 200, "body": "ok"}],
                       LOGOUT: [{"status": 200, "body": ""}]}, f)
        gateway = self.start_gateway(certs, ["--script", script, "--client-data-key", self.client_data_key()])
        self.gateway = gateway
        home = self.home("https://%s:%d" % (site, gateway.https_port))
        data = self.desktop_data(programs)
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "XDG_DATA_HOME": data,
               "XDG_DATA_DIRS": self.path("none"), "XDG_CONFIG_HOME": os.path.join(home, ".config"),
               "XDG_RUNTIME_DIR": home, "QT_QPA_PLATFORM": "offscreen", "DISPLAY": self.display(),
               "LANG": "C.UTF-8"}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        # The sanitizers report to files: the copy of the program that runs the launch where the
        # bus cannot start it lets go of the start's standard error once it has the launch.
        self.reports = os.path.join(home, "sanitizer")
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in env:
                env[name] += ":log_path=" + self.reports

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

        uri = "trelk-epi://x?server=%s&port=%d&protocol=https&sid=%s" % (site, gateway.https_port, self.session)
        say("-> xdg-open \"%s\"" % uri)
        self.launch(env, uri, os.path.join(data, "dbus-1", "services"))
        self.show_log(os.path.join(home, ".TrelkCorp", "epi.log"))
        shown = self.show_gateway(gateway, 0)
        posts = [e for e in gateway.events() if " POST /my.policy_host " in e]
        self.expect(len(posts) == 5, "five inspection posts")
        self.expect(any(" GET /pre/config.php" in e for e in gateway.events()), "the profile download")
        self.expect(any("linux_policyserver.tar.ver" in e for e in gateway.events()), "the update pass")

        say("== trelkepi has quit; the recurring check's daemon goes on beating")
        # The waits end as soon as the gateway has seen the requests; their bounds leave a
        # sanitizer build on a busy machine room (the test of the heartbeat period is the
        # daemon's own).
        deadline = time.monotonic() + 5 * HEARTBEATS_BEFORE_CHANGE + 60
        while time.monotonic() < deadline and self.count(gateway, HEARTBEAT) < HEARTBEATS_BEFORE_CHANGE:
            time.sleep(0.2)
        shown = self.show_gateway(gateway, shown)
        self.expect(self.count(gateway, HEARTBEAT) >= HEARTBEATS_BEFORE_CHANGE, "the recurring heartbeats")
        say("-> removing the checked file %s" % checked.replace(self.work, "<demo>"))
        os.remove(checked)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and self.count(gateway, LOGOUT) == 0:
            time.sleep(0.2)
        self.show_gateway(gateway, shown)
        self.expect(self.count(gateway, LOGOUT) == 1, "the logout after the change")
        # The daemon has the identifier from its environment, never from its command line.
        cookie = ("Cookie: MRHSession=%s\r\n" % self.session).encode()
        beats = [h for h in gateway.requests() if h.split(b" ", 2)[1].startswith((HEARTBEAT.encode(), LOGOUT.encode()))]
        self.expect(beats and all(cookie in h for h in beats), "the session in every heartbeat and the logout")

        if self.shots:
            self.dialog_shots(certs, site)

    def launch(self, env, uri, services):
        """xdg-open of uri on a session bus of the demo's own that starts the program from the
        service file in services, until the program has ended."""
        started = time.monotonic()
        script = LAUNCH if self.bus_display else NO_DISPLAY_FOR_BUS + LAUNCH
        run = subprocess.Popen(self.as_user_in_namespace(env, self.session_bus(env, [services]) +
                                                         ["bash", "-c", script]),
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.processes.append(run)
        run.stdin.write(uri + "\n")
        run.stdin.close()
        output, opener, ended = [], None, False
        for line in run.stdout:
            output.append(line.rstrip("\n"))
            if line.startswith("xdg-open ended "):
                opener = int(line.split()[2])
                if self.hold:
                    open(self.hold, "w").close()
                say("   xdg-open returned %d after %.2f s" % (opener, time.monotonic() - started))
            elif line.strip() == "trelkepi ended":
                ended = True
        run.wait(timeout=30)
        say("   trelkepi ended after %.1f s" % (time.monotonic() - started))
        self.expect(opener == 0, "xdg-open ending with status 0")
        self.expect(ended, "the program releasing its bus name at its end")
        # The sanitizers' files, and the program's standard error, which reaches this script
        # only: a report would leave no other trace, for the bus does not tell how its services
        # end.
        reports = [line for line in output + self.sanitizer_lines()
                   if re.search(r"ERROR: \w+Sanitizer|runtime error:", line)]
        self.expect(not reports, "no sanitizer report")
        if opener != 0 or not ended or reports:
            for line in output[-40:] + reports[:20] + [self.displays_said()]:
                say("      ! " + line)

    def sanitizer_lines(self):
        lines = []
        for path in sorted(glob.glob(self.reports + ".*")):
            with open(path, errors="replace") as f:
                lines += f.read().splitlines()
        return lines

    @staticmethod
    def count(gateway, page):
        return sum(1 for e in gateway.events() if (" " + page) in e)

    def show_log(self, log):
        """trelkepi's own account of the session: its main steps, as "/Source: text"."""
        say("   trelkepi's log (%s), the session's steps:" % log.replace(self.work, "<demo>"))
        if not os.path.exists(log):
            self.expect(False, "trelkepi's log")
            return
        with open(log, errors="replace") as f:
            for line in f:
                source, text = log_text(line.rstrip("\n"))
                if re.search(r"Session .* (starts|ends|step: )|Profile download|matched|up-to-date|version installed|"
                             r"last agent|quitting", text):
                    say("      | %s: %s" % (source, text[:150]))

    def show_gateway(self, gateway, shown):
        """Prints the gateway's events from number `shown` on, with the verdict of its check
        of each signed post; returns the new count."""
        events = gateway.events()
        for event in events[shown:]:
            line = "   gateway: " + event
            number = event.split(" ", 1)[0]
            check = os.path.join(gateway.record, number + ".check")
            if os.path.exists(check):
                with open(check) as f:
                    verdict = json.load(f)
                fields = verdict.get("fields", {})
                line += "  [signature %s; agent_result %r]" % (
                    "checked" if verdict.get("ok") else "REFUSED: %s" % verdict.get("findings"),
                    fields.get("agent_result", "")[:60])
                self.expect(verdict.get("ok"), "a valid signature on post " + number)
            say(line)
        return len(events)

    def dialog_shots(self, certs, site):
        say("== the main dialogs, drawn with the demo gateway's certificate")
        os.makedirs(self.shots, exist_ok=True)
        # Qt's runtime folder in the demo's own, not "/tmp/runtime-<user>".
        runtime = self.path("shots-runtime")
        os.makedirs(runtime, 0o700)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=self.path("shots-home"), XDG_RUNTIME_DIR=runtime)
        result = subprocess.run([os.path.join(self.build, "trelkepi", "trelkepi_dialog_shots"),
                                 os.path.join(certs, "valid.pem"), site, self.shots],
                                env=env, capture_output=True, text=True, timeout=120)
        saved = result.stdout.split()
        self.expect(result.returncode == 0 and len(saved) == 5, "the five dialog pictures")
        # The trusted-site question, the warning and the viewer's two pages as a German and a
        # Japanese user see them (the Japanese in a CJK font from fonts-noto-cjk).
        for language in ("de", "ja"):
            result = subprocess.run([os.path.join(self.build, "trelkepi", "trelkepi_dialog_shots"),
                                     os.path.join(certs, "valid.pem"), site, self.shots, language],
                                    env=env, capture_output=True, text=True, timeout=120)
            pictures = result.stdout.split()
            self.expect(result.returncode == 0 and len(pictures) == 4, "the four dialog pictures in " + language)
            saved += pictures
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
