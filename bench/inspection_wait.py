"""Timing of inspection_wait.sh: trelkepi runs as in the demo (tools/epi_demo.py: nobody, a
mount namespace that trusts the demo CA, a bus of its own), started with the launch URI; the
wait ends with the arrival of the last post (the request record's time)."""

import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import epi_demo  # noqa: E402

build, runs = os.path.abspath(sys.argv[1]), int(sys.argv[2])
if os.geteuid() != 0:
    print("inspection_wait: needs root; skipped")
    sys.exit(0)

demo = epi_demo.Demo(build, None, True)
try:
    programs = demo.install_programs()
    certs = demo.trust_store()
    checked = demo.path("home", "policy.txt")
    answers = epi_demo.inspection_answers(checked)
    answers = answers[:3] + answers[4:]  # three rounds, then the last agent
    script = demo.path("gateway.json")
    with open(script, "w") as f:
        import json
        json.dump({"/pre/config.php": [{"status": 200, "content_type": "text/xml", "body": epi_demo.profile("127.0.0.1")}],
                   "/public/download/linux_policyserver.tar.ver": [{"status": 200, "body": epi_demo.VERSION + "\n"}],
                   "/my.policy_host": [{"status": 200, "body": a} for a in answers] * runs}, f)
    gateway, env, uri = demo.scripted_launch(certs, script)

    waits = []
    for _ in range(runs):
        before = len(gateway.events())
        started = time.time()
        subprocess.run(demo.as_user_in_namespace(env, ["dbus-run-session", "--", os.path.join(programs, "trelkepi"),
                                                       uri]), capture_output=True, timeout=120, check=True)
        times = gateway.request_times()
        events = gateway.events()[before:]
        posts = [e for e in events if " POST /my.policy_host " in e]
        assert len(posts) == 4, events
        waits.append(times[-1] - started)
        steps = ["%s +%.0f" % (e.split()[3].split("?")[0], (t - started) * 1e3)
                 for e, t in zip(gateway.events()[-len(events):], times[-len(events):])]

    # The floor: the same requests over one reused connection, and four daemon starts.
    body = open(os.path.join(gateway.record, "%04d.body" % len(gateway.requests())), "rb").read()
    body_file = demo.path("post.body")
    with open(body_file, "wb") as f:
        f.write(body)
    base = "https://127.0.0.1:%d" % gateway.https_port
    curl = ["curl", "-s", "--cacert", os.path.join(certs, "ca.pem"), "-o", "/dev/null", base + "/pre/config.php?version=2.0",
            "-o", "/dev/null", base + "/public/download/linux_policyserver.tar.ver"]
    for _ in range(4):
        curl += ["--next", "-s", "--cacert", os.path.join(certs, "ca.pem"), "-o", "/dev/null",
                 "--data-binary", "@" + body_file, base + "/my.policy_host"]
    floors = []
    for _ in range(runs):
        started = time.perf_counter()
        subprocess.run(curl, check=True)
        floors.append(time.perf_counter() - started)
    probe = subprocess.run([os.path.join(build, "bench", "daemon_spawn_probe"), os.path.join(programs, "trelkPolicyServer"),
                            os.path.join(build, "bench", "fixed_reply_child"), "40"], capture_output=True, text=True,
                           check=True)
    spawn = float(re.search(r"daemon (\d+) us", probe.stdout).group(1)) / 1e6
    floor = statistics.median(floors) + 4 * spawn
    wait = statistics.median(waits)
    print("inspection, launch to last post: median %.1f ms over %d runs" % (wait * 1e3, runs))
    print("  last run, request arrivals (ms after the launch): " + ", ".join(steps))
    print("floor: curl %.1f ms + 4 daemon starts x %.1f ms = %.1f ms" % (statistics.median(floors) * 1e3, spawn * 1e3,
                                                                        floor * 1e3))
    print("%-44s %.2f" % ("inspection / floor (goal <= 1.5)", wait / floor))
finally:
    demo.close()
