#!/usr/bin/env python3
"""The tunnel demo: trelkTunnelHarness ties a local packet socket to a PPP-over-TLS tunnel
opened on the gateway simulator (HTTPS with a throw-away CA, its PPP tunnel page), ICMP echo
requests go through and the peer's replies come back, then the tunnel closes and the
harness prints the negotiated addresses and the statistics. As root with /dev/net/tun, the
same runs once more inside a network namespace of its own (unshare -n), where ping reaches
the peer through a TUN interface (tools/tun_bridge.py).

    tunnel_demo.py HARNESS            the whole demo
    tunnel_demo.py HARNESS --tun      only the TUN part (run inside a fresh network namespace)
"""

import errno
import json
import os
import shutil
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SIMULATOR = os.path.join(HERE, "gateway_simulator.py")
BRIDGE = os.path.join(HERE, "tun_bridge.py")
sys.path.insert(0, os.path.join(HERE, "..", "common", "Tunnel", "harness", "tests"))
from tunnel_harness_test import icmp_echo_request, is_echo_reply, private_folder  # noqa: E402

SESSION = "feedface0123456789abcdef01234567"
FLAGS = 0x80D  # socket, TLS, tunnel opening, frame packetizer + PPP emulation
LOCAL, PEER = "10.0.0.2", "10.0.0.1"
TIMEOUT = 20
# The gateway's pages: the profile, then the PPP tunnel.
SCRIPT = {"/pre/config.php": [{"body": "<PROFILE><HEADER_COOKIE>yes</HEADER_COOKIE></PROFILE>"}],
          "/myvpn": [{"tunnel": "ppp", "headers": [["X-VPN-client-IP", LOCAL], ["X-VPN-server-IP", PEER]]}]}


def start_simulator(folder):
    subprocess.run([sys.executable, SIMULATOR, "--make-certificates", folder], check=True)
    with open(os.path.join(folder, "script.json"), "w") as out:
        json.dump(SCRIPT, out)
    proc = subprocess.Popen([sys.executable, SIMULATOR, "--https", "0", "--record", folder + "/record",
                             "--cert", folder + "/valid.pem", "--key", folder + "/valid.key",
                             "--script", folder + "/script.json"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = int(proc.stdout.readline().split()[1])
    proc.stdout.readline()  # ready
    return proc, port


def start_harness(harness, folder, port):
    settings = {"ChannelConnectionFlags": FLAGS, "TunnelTypeInt": 2, "FastPPPMode": 1, "UseTUNPacketInfo": 0,
                "TunnelHost": "127.0.0.1", "TunnelPort": port}
    args = [harness, "--once", "seqpacket:%s/link/socket" % folder] + ["%s=%s" % kv for kv in settings.items()]
    print("$ trelkTunnelHarness " + " ".join(args[1:]), flush=True)
    proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=dict(os.environ, SSL_CERT_FILE=folder + "/ca.pem"))
    proc.stdin.write(SESSION + "\n")
    proc.stdin.close()
    proc.stdin = None
    print("harness: " + proc.stdout.readline().strip(), flush=True)
    return proc


def finish(proc):
    out, err = proc.communicate(timeout=TIMEOUT)
    # The log's attempt lines, then what the harness reports.
    for line in err.splitlines():
        if "[Tunnel " in line:
            print("log: " + line.split(",,,, ", 1)[-1])
    for line in out.splitlines():
        print("harness: " + line + explain(line))
    return proc.returncode


def explain(line):
    """What the harness's closing lines mean, after the line itself."""
    words = line.split()
    if words[:1] == ["closed"] and len(words) == 3:
        result, error = int(words[1]), int(words[2])
        ended = "the tunnel ended normally" if result == 0 else "the code that ended the tunnel"
        if error <= 0:
            last = "no error on the tunnel side's socket"
        elif error == errno.ESHUTDOWN:
            last = "ESHUTDOWN, the gateway's orderly close (its TLS close notification)"
        else:
            last = "the tunnel side's socket's last error, %s (%s)" % (errno.errorcode.get(error, "?"),
                                                                    os.strerror(error))
        return "\n    result %d: %s; error %d: %s" % (result, ended, error, last)
    if words[:1] == ["stats"] and len(words) == 5:
        names = ("received at the top of the tunnel side (the data inside TLS)", "sent at the top",
                 "received at the bottom of its stack (the TCP connection's bytes, TLS included)",
                 "sent at the bottom")
        return "".join("\n    %s bytes %s" % (value, name) for value, name in zip(words[1:], names))
    return ""


def over_the_socket(harness):
    folder = private_folder(near=harness)
    simulator, port = start_simulator(folder)
    try:
        print("gateway simulator on https://127.0.0.1:%d (test CA %s/ca.pem)" % (port, folder))
        proc = start_harness(harness, folder, port)
        link = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        link.settimeout(TIMEOUT)
        link.connect(folder + "/link/socket")
        for sequence in (1, 2, 3):
            started = time.monotonic()
            link.send(icmp_echo_request(LOCAL, PEER, 4242, sequence))
            reply = link.recv(65536)
            ok = is_echo_reply(reply, PEER, 4242, sequence)
            print("ICMP echo %d: %s -> %s, %s in %.1f ms" % (sequence, LOCAL, PEER, "reply" if ok else "NO reply",
                                                           (time.monotonic() - started) * 1000), flush=True)
            if not ok:
                return 1
        link.close()
        return finish(proc)
    finally:
        simulator.stdin.close()
        simulator.terminate()
        simulator.wait()
        shutil.rmtree(folder)


def through_tun(harness):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    folder = private_folder(near=harness)
    simulator, port = start_simulator(folder)
    bridge = None
    try:
        proc = start_harness(harness, folder, port)
        bridge = subprocess.Popen([sys.executable, BRIDGE, "--socket", folder + "/link/socket",
                                   "--local", LOCAL, "--peer", PEER], stdout=subprocess.PIPE, text=True)
        print("bridge: " + bridge.stdout.readline().strip(), flush=True)
        ping = subprocess.run(["ping", "-c", "3", "-i", "0.2", "-W", "5", PEER], capture_output=True, text=True)
        print(ping.stdout, end="", flush=True)
        bridge.terminate()
        bridge.wait()
        bridge = None
        return ping.returncode or finish(proc)
    finally:
        if bridge is not None:
            bridge.kill()
        simulator.stdin.close()
        simulator.terminate()
        simulator.wait()
        shutil.rmtree(folder)


def tun_skip_reason():
    if os.geteuid() != 0:
        return "not root"
    if not os.path.exists("/dev/net/tun"):
        return "no /dev/net/tun"
    for tool in ("unshare", "ping", "ip"):
        if shutil.which(tool) is None:
            return "no %s" % tool
    return None


def main():
    harness = os.path.abspath(sys.argv[1])
    if sys.argv[2:] == ["--tun"]:
        return through_tun(harness)
    print("=== a PPP-over-TLS tunnel (flags 0x%X, fast framing) to the gateway simulator" % FLAGS, flush=True)
    code = over_the_socket(harness)
    if code != 0:
        return code
    reason = tun_skip_reason()
    if reason:
        print("=== TUN interface part skipped: %s" % reason)
        return 0
    print("=== the same tunnel behind a TUN interface, in a network namespace of its own", flush=True)
    return subprocess.run(["unshare", "-n", sys.executable, os.path.abspath(__file__), harness, "--tun"]).returncode


if __name__ == "__main__":
    sys.exit(main())
