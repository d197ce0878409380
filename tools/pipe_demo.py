"""Runs trelkPolicyServer for a few real checks of this machine over its pipe protocol and
prints every request and the decoded answer. Usage: pipe_demo.py <daemon binary>"""

import hashlib
import os
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from urllib.parse import quote

import trelk_pipe as tp


def file_request(entries):
    """The file-check request text: a lead-in, the count, then name/size/md5 per entry."""
    pairs = ["files", "count=%d" % len(entries)]
    for i, (path, size, md5) in enumerate(entries, 1):
        pairs.append("name%d=%s" % (i, quote(path, safe="")))
        if size is not None:
            pairs.append("size%d=%d" % (i, size))
        if md5 is not None:
            pairs.append("md5%d=%s" % (i, md5))
    return "&".join(pairs)


def describe(request):
    command = int.from_bytes(request[:4], sys.byteorder)
    name = tp.COMMAND_NAMES.get(command, "unknown command %d" % command)
    if command == tp.CMD_CHECK:
        header = int.from_bytes(request[4:8], sys.byteorder)
        kind = tp.CHECK_NAMES.get(header & 0xFFFF, "type %d" % (header & 0xFFFF))
        name += " (%s%s)" % (kind, ", recurring" if header & tp.CHECK_RECURRING else "")
    return command, name


def show_text(data):
    text = data.decode("utf-8", "replace")
    return text if len(text) <= 300 else text[:300] + "..."


def main():
    binary = sys.argv[1]
    work = tempfile.mkdtemp(prefix="trelk-demo-")
    good = os.path.join(work, "policy.txt")
    with open(good, "wb") as f:
        f.write(b"endpoint policy of the demo\n")
    digest = hashlib.md5(b"endpoint policy of the demo\n").hexdigest()
    changed = os.path.join(work, "changed.txt")
    with open(changed, "wb") as f:
        f.write(b"not what the gateway expects\n")
    missing = os.path.join(work, "missing.txt")

    requests = [
        ("is a process named trelkPolicyServer running (the daemon itself)?",
         tp.check(tp.CHECK_PROCESS, "trelkPolicyServer")),
        ("is a python3 process running (this script), and none named evil_miner?",
         tp.check(tp.CHECK_PROCESS, "python3* AND NOT evil_miner")),
        ("is a process named evil_miner running?", tp.check(tp.CHECK_PROCESS, "evil_miner")),
        ("does %s exist with the expected MD5?" % good,
         tp.check(tp.CHECK_FILE, file_request([(good, None, digest)]))),
        ("three files: one matches, one has another size, one is missing",
         tp.check(tp.CHECK_FILE, file_request([(good, 28, digest), (changed, 5, None), (missing, None, None)]))),
        ("which network adapters does this machine have?", tp.check(tp.CHECK_MACHINE_INFO, "")),
        ("the daemon's version", tp.version()),
        ("the installed inspector library's version", tp.oesis_version()),
        ("a check type that does not exist (no answer, exit status 1)", tp.check(4, "")),
        ("a data length over the limit (no answer)", tp.u32(tp.CMD_CHECK) + tp.u32(0) + tp.u32(10240)),
    ]

    def run(request):
        daemon = tp.Daemon(binary, url="https://gateway.invalid/", session_id="demo-session")
        return daemon.exchange(request)

    print("daemon: %s\n" % binary)
    with ThreadPoolExecutor(len(requests)) as pool:
        exchanges = list(pool.map(run, [r for _, r in requests]))
    for (question, request), ex in zip(requests, exchanges):
        command, name = describe(request)
        print("-> %s: %s" % (name, question))
        shown = request[:48].decode("latin-1").encode("unicode_escape").decode()
        print("   request  %d bytes: %s%s" % (len(request), shown, "..." if len(request) > 48 else ""))
        answer = tp.decode(command, ex.reply)
        if answer is None:
            print("<- no answer")
        elif command == tp.CMD_OESIS_INSTALL:
            print("<- result %d" % answer)
        else:
            print("<- result %d, %d bytes: %s" % (answer[0], len(answer[1]), show_text(answer[1])))
        print("   exit status %d, %.1f s after the %s\n"
              % (ex.status, ex.seconds_after_reply, "answer" if ex.reply else "request"))

    for path in (good, changed):
        os.unlink(path)
    os.rmdir(work)


if __name__ == "__main__":
    main()
