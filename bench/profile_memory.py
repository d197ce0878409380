"""Measures for profile_memory.sh: trelkepi runs as in the demo (tools/epi_demo.py: nobody, a
mount namespace that trusts the demo CA, a bus of its own) under a small wrapper that reports
the peak resident size of the program and what it waited for."""

import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import epi_demo  # noqa: E402
from goal_line import print_goal  # noqa: E402

LARGE = 150 << 20
PEAK = ("import resource, subprocess, sys; subprocess.run(sys.argv[1:]); "
        "print('peak_kib=%d' % resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")

build, runs = os.path.abspath(sys.argv[1]), int(sys.argv[2])
CASES = {"profile": "profile-peak-growth/size", "answer": "answer-peak-growth/size"}
if os.geteuid() != 0:
    print("profile_memory: needs root; skipped")
    for label in CASES.values():
        print_goal("profile_memory", label, None, "<=", "1.5")
    sys.exit(0)


def padded(profile, size):
    """The profile with elements no section holds before its first section, up to size bytes."""
    head, mark, tail = profile.partition("<SERVERS>")
    item = "<PADDING>0123456789abcdef0123456789abcdef</PADDING>\n"
    count = (size - len(profile)) // len(item)
    filler = item * count
    return head + filler + " " * (size - len(profile) - len(filler)) + mark + tail


demo = epi_demo.Demo(build, None, True)
try:
    programs = demo.install_programs()
    certs = demo.trust_store()
    small = epi_demo.profile("127.0.0.1")
    last = "<last_agent>1</last_agent>"
    # An inspection answer whose data never ends: the session refuses it and ends.
    unclosed = "<security_token>t</security_token><inspector_data>"
    bodies = {"profile.small": small, "profile.large": padded(small, LARGE), "answer.small": last,
              "answer.large": unclosed + "x" * (LARGE - len(unclosed))}
    for name, text in bodies.items():
        with open(demo.path(name), "w") as f:
            f.write(text)
    # Each run: the profile and the answer it is served (the one the measure varies).
    cases = {"usual": ("profile.small", "answer.small"), "profile": ("profile.large", "answer.small"),
             "answer": ("profile.small", "answer.large")}
    order = list(cases) * runs
    script = demo.path("gateway.json")
    with open(script, "w") as f:
        json.dump({"/pre/config.php": [{"status": 200, "content_type": "text/xml", "file": demo.path(cases[c][0])}
                                       for c in order],
                   "/public/download/linux_policyserver.tar.ver": [{"status": 200, "body": epi_demo.VERSION + "\n"}],
                   "/my.policy_host": [{"status": 200, "file": demo.path(cases[c][1])} for c in order]}, f)
    gateway, env, uri = demo.scripted_launch(certs, script)

    peaks = {c: [] for c in cases}
    for case in order:
        before = len(gateway.events())
        result = subprocess.run(demo.as_user_in_namespace(env, demo.session_bus(env) + ["/usr/bin/python3", "-c", PEAK,
                                                                os.path.join(programs, "trelkepi"), uri]),
                                capture_output=True, text=True, timeout=300, check=True)
        posts = [e for e in gateway.events()[before:] if " POST /my.policy_host " in e]
        assert len(posts) == 1, (case, gateway.events()[before:], result.stderr[-2000:])
        peaks[case].append(int(re.search(r"peak_kib=(\d+)", result.stdout).group(1)) * 1024)

    usual = min(peaks["usual"])
    print("peak memory, least of %d runs: %.1f MiB with a %d-byte profile and a short answer"
          % (runs, usual / 2**20, len(small)))
    for case, what in (("profile", "profile"), ("answer", "unclosed inspection answer")):
        size = len(bodies[cases[case][0 if case == "profile" else 1]])
        peak = min(peaks[case])
        print("  %.1f MiB with a %.0f MiB %s" % (peak / 2**20, size / 2**20, what))
        print_goal("profile_memory", CASES[case], (peak - usual) / size, "<=", "1.5")
finally:
    demo.close()
