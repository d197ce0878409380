#!/usr/bin/env python3
"""A scripted stand-in for trelkPolicyServer: reads one request as the daemon does, then
misbehaves as TRELK_FAKE_MODE says. Installed as "trelkPolicyServer" beside the fault tests."""
import os
import struct
import sys
import time

MODE = os.environ.get("TRELK_FAKE_MODE", "")
out = sys.stdout.buffer
inp = sys.stdin.buffer


def u32(value):
    return struct.pack("=I", value)


def read_exact(n):
    data = b""
    while len(data) < n:
        chunk = inp.read(n - len(data))
        if not chunk:
            sys.exit(0)
        data += chunk
    return data


def read_u32():
    return struct.unpack("=I", read_exact(4))[0]


def read_counted():
    return read_exact(read_u32())


def reply(data):
    out.write(data)
    out.flush()


if MODE == "early-exit":
    sys.exit(0)
if MODE == "never-read":
    time.sleep(60)
    sys.exit(0)

command = read_u32()
if command == 0:
    header = read_u32()
    if header & 0x10000:
        read_counted()
    read_counted()
elif command == 4:
    read_counted(), read_counted(), read_counted()

if MODE == "short-reply":
    reply(u32(1) + u32(10) + b"abc")
elif MODE == "huge-length":
    reply(u32(1) + u32(0xFFFFFFFF) + b"x" * 64)
elif MODE == "silent":
    time.sleep(60)
elif MODE == "status-zero":
    reply(u32(0) + u32(9) + b"fail\0text")
elif MODE == "half-number":
    reply(b"\x01\x00")
else:
    reply(u32(1) + u32(2) + b"ok")
