"""Timing of launch_to_last_post.sh: trelkepi runs as in the demo (tools/epi_demo.py: nobody, a
mount namespace that trusts the demo CA, a bus of its own), started with the launch URI; the
wait ends with the arrival of the last post (the request record's time).

The floor is launched and timed the same way, alternating with trelkepi's runs: in the same
namespace, as the same user, on a bus of its own, a minimal Qt Widgets program starts and ends
(the least a desktop program pays before its first request), then one curl sends the same
requests over one kept-alive connection (TLS sessions resumed should it need another); its
wait ends with the arrival of its last post. The four daemon starts of an inspection (the
version query and three checks) are added at the cost daemon_spawn_probe measures for its
yardstick, a C++ child that answers at once on the daemon's shared libraries: the floor does
not move with the daemon's own start."""

import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import epi_demo  # noqa: E402
from goal_line import print_goal  # noqa: E402

POSTS = 4
DAEMON_STARTS = 4

build, runs = os.path.abspath(sys.argv[1]), int(sys.argv[2])
if os.geteuid() != 0:
    print("launch_to_last_post: needs root; skipped")
    print_goal("launch_to_last_post", "inspection/floor-time", None, "<=", "1.5")
    sys.exit(0)


def request_events(gateway):
    """The simulator's event lines of requests, one per request in arrival order: its lines of
    connections that sent none ("- https no-request", a failed handshake) start with "-"."""
    return [e for e in gateway.events() if not e.startswith("- ")]


def arrivals(gateway, before, started):
    """The requests that arrived since request number `before`: their pages and times (ms
    after `started`), and the time of the last one."""
    events = request_events(gateway)[before:]
    times = gateway.request_times()[before:]
    steps = ["%s +%.0f" % (e.split()[3].split("?")[0], (t - started) * 1e3) for e, t in zip(events, times)]
    return steps, times[-1] - started


def connections(gateway, before):
    """How the requests since request number `before` reached the gateway."""
    used = gateway.connections()[before:]
    kinds = [kind for number, kind in dict(used).items()]
    return "%d requests over %d connections (%d full TLS handshakes, %d resumed)" % (
        len(used), len(kinds), kinds.count("full"), kinds.count("resumed"))


demo = epi_demo.Demo(build, None, True)
try:
    programs = demo.install_programs()
    shutil.copy2(os.path.join(build, "bench", "minimal_qt_probe"), programs)
    certs = demo.trust_store()
    checked = demo.path("home", "policy.txt")
    answers = epi_demo.inspection_answers(checked)
    answers = answers[:3] + answers[4:]  # three rounds, then the last agent
    script = demo.path("gateway.json")
    with open(script, "w") as f:
        # trelkepi and the floor's curl each post POSTS times per run.
        json.dump({"/pre/config.php": [{"status": 200, "content_type": "text/xml", "body": epi_demo.profile("127.0.0.1")}],
                   "/public/download/linux_policyserver.tar.ver": [{"status": 200, "body": epi_demo.VERSION + "\n"}],
                   "/my.policy_host": [{"status": 200, "body": a} for a in answers] * (2 * runs)}, f)
    gateway, env, uri = demo.scripted_launch(certs, script)
    base = "https://127.0.0.1:%d" % gateway.https_port
    body_file = demo.path("post.body")

    def timed(command, posts):
        before = len(gateway.requests())
        started = time.time()
        subprocess.run(demo.as_user_in_namespace(env, demo.session_bus(env) + command), capture_output=True,
                       timeout=120, check=True)
        events = request_events(gateway)[before:]
        assert sum(" POST /my.policy_host " in e for e in events) == posts, events
        return before, started

    waits, floors = [], []
    for _ in range(runs):
        before, started = timed([os.path.join(programs, "trelkepi"), uri], POSTS)
        steps, wait = arrivals(gateway, before, started)
        used = connections(gateway, before)
        waits.append(wait)

        if not os.path.exists(body_file):
            with open(os.path.join(gateway.record, "%04d.body" % len(gateway.requests())), "rb") as f:
                body = f.read()
            with open(body_file, "wb") as f:
                f.write(body)
        curl = ["curl", "-s", "--cacert", os.path.join(certs, "ca.pem"), "-H", "Expect:",
                "-o", "/dev/null", base + "/pre/config.php?version=2.0",
                "-o", "/dev/null", base + "/public/download/linux_policyserver.tar.ver"]
        for _ in range(POSTS):
            curl += ["-o", "/dev/null", "--data-binary", "@" + body_file, base + "/my.policy_host"]
        # The probe first, then curl in its place: sh -c 'probe && exec curl ...' probe curl ...
        before, started = timed(["sh", "-c", '"$0" && exec "$@"', os.path.join(programs, "minimal_qt_probe")] + curl,
                                POSTS)
        floor_steps, floor = arrivals(gateway, before, started)
        floor_used = connections(gateway, before)
        floors.append(floor)

    probe = subprocess.run([os.path.join(build, "bench", "daemon_spawn_probe"), os.path.join(programs, "trelkPolicyServer"),
                            os.path.join(build, "bench", "fixed_reply_cxx_child"),
                            os.path.join(build, "bench", "fixed_reply_child"), "40"], capture_output=True, text=True,
                           check=True)
    spawn = float(re.search(r"fixed-reply C\+\+ child.* (\d+) us", probe.stdout).group(1)) / 1e6
    launch_and_curl = statistics.median(floors)
    floor = launch_and_curl + DAEMON_STARTS * spawn
    wait = statistics.median(waits)
    print("inspection, launch to last post: median %.1f ms over %d runs" % (wait * 1e3, runs))
    print("  last run, request arrivals (ms after the launch): " + ", ".join(steps))
    print("  last run: " + used)
    print("floor: a minimal Qt program, then curl: median %.1f ms; + %d fixed-reply C++ child starts x %.1f ms "
          "= %.1f ms" % (launch_and_curl * 1e3, DAEMON_STARTS, spawn * 1e3, floor * 1e3))
    print("  last run, request arrivals (ms after the launch): " + ", ".join(floor_steps))
    print("  last run: " + floor_used)
    print_goal("launch_to_last_post", "inspection/floor-time", wait / floor, "<=", "1.5")
finally:
    demo.close()
