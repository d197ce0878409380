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

LARGE = 150 << 20
PEAK = ("import resource, subprocess, sys; subprocess.run(sys.argv[1:]); "
        "print('peak_kib=%d' % resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")

build, runs = os.path.abspath(sys.argv[1]), int(sys.argv[2])
if os.geteuid() != 0:
    print("profile_memory: needs root; skipped")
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
    profiles = {"small": small, "large": padded(small, LARGE)}
    for name, text in profiles.items():
        with open(demo.path(name + ".xml"), "w") as f:
            f.write(text)
    order = ["small", "large"] * runs
    script = demo.path("gateway.json")
    with open(script, "w") as f:
        json.dump({"/pre/config.php": [{"status": 200, "content_type": "text/xml", "file": demo.path(name + ".xml")}
                                       for name in order],
                   "/public/download/linux_policyserver.tar.ver": [{"status": 200, "body": epi_demo.VERSION + "\n"}],
                   "/my.policy_host": [{"status": 200, "body": "<last_agent>1</last_agent>"}]}, f)
    gateway, env, uri = demo.scripted_launch(certs, script)

    peaks = {"small": [], "large": []}
    for name in order:
        before = len(gateway.events())
        result = subprocess.run(demo.as_user_in_namespace(env, ["dbus-run-session", "--", "/usr/bin/python3", "-c", PEAK,
                                                                os.path.join(programs, "trelkepi"), uri]),
                                capture_output=True, text=True, timeout=300, check=True)
        posts = [e for e in gateway.events()[before:] if " POST /my.policy_host " in e]
        assert len(posts) == 1, (name, gateway.events()[before:], result.stderr[-2000:])
        peaks[name].append(int(re.search(r"peak_kib=(\d+)", result.stdout).group(1)) * 1024)

    small_peak, large_peak = min(peaks["small"]), min(peaks["large"])
    size = len(profiles["large"])
    print("peak memory: %.1f MiB with the %d-byte profile, %.1f MiB with the %.0f MiB one (least of %d runs)"
          % (small_peak / 2**20, len(small), large_peak / 2**20, size / 2**20, runs))
    print("%-44s %.2f" % ("(peak difference) / profile size (goal <= 1.5)", (large_peak - small_peak) / size))
finally:
    demo.close()
