"""Frames of trelkPolicyServer's pipe protocol, and a client that runs one request.

Every integer is 4 bytes in the host's byte order; a counted string is such an integer
followed by exactly that many bytes. One request per process; a refused request gets no
reply at all, so the client sees the end of the stream instead.
"""

import os
import struct
import subprocess
import time

CMD_CHECK, CMD_STOP, CMD_VERSION, CMD_OESIS_VERSION, CMD_OESIS_INSTALL = range(5)

CHECK_PROCESS = 0
CHECK_FILE = 1
CHECK_OESIS = 2
CHECK_MACHINE_INFO = 3
CHECK_OESIS4 = 6
CHECK_RECURRING = 0x10000

COMMAND_NAMES = {CMD_CHECK: "check", CMD_STOP: "stop", CMD_VERSION: "version",
                 CMD_OESIS_VERSION: "inspector version", CMD_OESIS_INSTALL: "install"}
CHECK_NAMES = {CHECK_PROCESS: "process", CHECK_FILE: "file", CHECK_OESIS: "inspector v3",
               CHECK_MACHINE_INFO: "machine information", CHECK_OESIS4: "inspector v4"}


def u32(value):
    return struct.pack("=I", value)


def counted(data):
    if isinstance(data, str):
        data = data.encode()
    return u32(len(data)) + data


# --- requests ---------------------------------------------------------------------------

def check(check_type, data, nonce=None, header_bits=0):
    """A check of the type; a nonce (bytes or str, may be empty) makes it recurring."""
    header = check_type | header_bits
    frame = u32(CMD_CHECK)
    if nonce is not None:
        frame += u32(header | CHECK_RECURRING) + counted(nonce)
    else:
        frame += u32(header)
    return frame + counted(data)


def stop():
    return u32(CMD_STOP)


def version():
    return u32(CMD_VERSION)


def oesis_version():
    return u32(CMD_OESIS_VERSION)


def install(package_path, signature, version_text):
    return u32(CMD_OESIS_INSTALL) + counted(package_path) + counted(signature) + counted(version_text)


# --- replies ----------------------------------------------------------------------------

class ReplyError(ValueError):
    pass


def _int_at(raw, offset):
    if len(raw) < offset + 4:
        raise ReplyError("reply cut inside an integer: %r" % raw)
    return struct.unpack_from("=I", raw, offset)[0]


def decode(command, raw):
    """The decoded reply: None when nothing came; (flag, bytes) for a check, the version
    commands; the flag alone for an install. Raises ReplyError for a malformed reply."""
    if not raw:
        return None
    if command == CMD_OESIS_INSTALL:
        if len(raw) != 4:
            raise ReplyError("install reply of %d bytes" % len(raw))
        return _int_at(raw, 0)
    flag = _int_at(raw, 0)
    length = _int_at(raw, 4)
    if len(raw) != 8 + length:
        raise ReplyError("counted string of %d bytes announced, %d came" % (length, len(raw) - 8))
    return flag, raw[8:]


# --- one daemon process -----------------------------------------------------------------

class Exchange:
    """What one daemon process did with one request. Its times end where the daemon's loop
    ended: the daemon closes its output with the pipe server, before the process's own
    teardown, which a sanitizer build on a busy machine makes long and uneven."""

    def __init__(self, reply, status, seconds_after_request, seconds_after_reply):
        self.reply = reply                                 # every byte written to stdout
        self.status = status                               # exit status
        self.seconds_after_request = seconds_after_request  # request written -> output closed
        self.seconds_after_reply = seconds_after_reply      # last reply byte -> output closed


class Daemon:
    """A trelkPolicyServer started with "run"; the argument vector may be prefixed (setpriv)."""

    def __init__(self, binary, url="https://gateway.invalid/", session_id="sid", env=None, prefix=()):
        self.process = subprocess.Popen(list(prefix) + [binary, "run", url, session_id],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.pid = self.process.pid

    def send(self, request, close_input=False):
        self.sent_at = time.monotonic()
        if request:
            self.process.stdin.write(request)
            self.process.stdin.flush()
        if close_input:
            self.process.stdin.close()

    def read_check_reply(self, timeout=30):
        """A check's decoded reply as soon as it is whole, without waiting for the process to
        end: a recurring check keeps it alive. Sets replied_at."""
        fd = self.process.stdout.fileno()
        raw = b""
        deadline = time.monotonic() + timeout
        while len(raw) < 8 or len(raw) < 8 + _int_at(raw, 4):
            if time.monotonic() > deadline:
                raise ReplyError("no reply")
            chunk = os.read(fd, 65536)
            if not chunk:
                raise ReplyError("the daemon ended before its reply: %r" % raw)
            raw += chunk
        self.replied_at = time.monotonic()
        return decode(CMD_CHECK, raw)

    def finish(self, timeout=30):
        """Reads the reply until the daemon closes its output, and reaps the process (which
        must end within timeout after that)."""
        reply = b""
        replied_at = self.sent_at
        fd = self.process.stdout.fileno()
        while True:
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            reply += chunk
            replied_at = time.monotonic()
        ended = time.monotonic()
        status = self.process.wait(timeout)
        self.process.stdout.close()
        if not self.process.stdin.closed:
            self.process.stdin.close()
        return Exchange(reply, status, ended - self.sent_at, ended - replied_at)

    def exchange(self, request, close_input=False):
        self.send(request, close_input)
        return self.finish()
