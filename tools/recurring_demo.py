"""Shows a recurring check: trelkPolicyServer answers a file check, then keeps the gateway
session alive with a heartbeat every 5 seconds against the gateway simulator (HTTPS with a
throw-away test CA); when the checked file is removed it logs the session out with the file
check's reason code and ends. Usage: recurring_demo.py <daemon binary>"""

import os
import shutil
import sys
import tempfile
import time

import gateway_simulator as gs
import trelk_pipe as tp

SESSION = "demo0session0identifier00000042"
NONCE = "demo-nonce-1"
HEARTBEAT = "/vdesk/trelk_recurring_check.eui?nonce=" + NONCE
HEARTBEATS_BEFORE_CHANGE = 2


def show_head(head):
    for line in head.decode("latin-1").split("\r\n"):
        if line:
            print("      | " + line)


def main():
    binary = sys.argv[1]
    work = tempfile.mkdtemp(prefix="trelk-recurring-demo-")
    try:
        certs = os.path.join(work, "certs")
        gs.make_certificates(certs)
        checked = os.path.join(work, "policy.txt")
        with open(checked, "w") as f:
            f.write("must stay in place\n")
        quoted = "".join(c if c.isalnum() else "%%%02X" % ord(c) for c in checked)

        with gs.Simulator([HEARTBEAT + "=200", "/vdesk/hangup.php3=200"],
                          https=(os.path.join(certs, "valid.pem"), os.path.join(certs, "valid.key"))) as gateway:
            url = "https://127.0.0.1:%d/" % gateway.https_port
            print("gateway simulator: %s (a test CA signed its certificate)" % url)
            env = dict(os.environ, SSL_CERT_FILE=os.path.join(certs, "ca.pem"))
            daemon = tp.Daemon(binary, url=url, session_id=SESSION, env=env)
            print("-> recurring file check of %s, nonce %s" % (checked, NONCE))
            daemon.send(tp.check(tp.CHECK_FILE, "files&count=1&name1=" + quoted, nonce=NONCE))

            result, reply = daemon.read_check_reply()
            replied = daemon.replied_at
            print("<- result %d: %s" % (result, reply.decode(errors="replace")))
            print("   the daemon stays alive for the recurring rounds\n")

            shown = 0

            def show_new():
                nonlocal shown
                heads = gateway.requests()
                for head in heads[shown:]:
                    print("   %4.1f s  gateway received:" % (time.monotonic() - replied))
                    show_head(head)
                shown = len(heads)

            while shown < HEARTBEATS_BEFORE_CHANGE and daemon.process.poll() is None:
                time.sleep(0.1)
                show_new()
            print("   %4.1f s  removing %s: the next round sees the file gone" % (time.monotonic() - replied, checked))
            os.unlink(checked)
            ex = daemon.finish(timeout=30)
            show_new()
            print("   %4.1f s  the daemon ended with exit status %d (reason code 0x6003: file changed)"
                  % (time.monotonic() - replied, ex.status))
    finally:
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
