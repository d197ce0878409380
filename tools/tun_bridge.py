#!/usr/bin/env python3
"""Joins a TUN interface to a SOCK_SEQPACKET socket that carries one IP packet per message
(trelkTunnelHarness's PPP stacks, with "UseTUNPacketInfo" 0).

    tun_bridge.py --socket PATH [--name trelk0] [--local 10.0.0.2] [--peer 10.0.0.1]

Makes the interface (needs CAP_NET_ADMIN; run it in a network namespace of its own), gives
it the local address with the peer as its point-to-point partner, brings it up, prints
"up NAME", then carries packets both ways until the socket closes or SIGTERM arrives.
"""

import argparse
import fcntl
import os
import select
import signal
import socket
import struct
import subprocess
import sys

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000
MAX_PACKET = 65536


def open_tun(name):
    fd = os.open("/dev/net/tun", os.O_RDWR | os.O_CLOEXEC)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TUN | IFF_NO_PI))
    return fd


def main():
    parser = argparse.ArgumentParser(description="Join a TUN interface to a packet socket")
    parser.add_argument("--socket", required=True, help="the SOCK_SEQPACKET socket to connect to")
    parser.add_argument("--name", default="trelk0")
    parser.add_argument("--local", default="10.0.0.2")
    parser.add_argument("--peer", default="10.0.0.1")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

    tun = open_tun(args.name)
    subprocess.run(["ip", "addr", "add", args.local, "peer", args.peer, "dev", args.name], check=True)
    subprocess.run(["ip", "link", "set", args.name, "up"], check=True)
    link = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    link.connect(args.socket)
    print("up", args.name, flush=True)
    while True:
        ready = select.select([tun, link], [], [])[0]
        if tun in ready:
            link.send(os.read(tun, MAX_PACKET))
        if link in ready:
            packet = link.recv(MAX_PACKET)
            if not packet:
                return
            os.write(tun, packet)


if __name__ == "__main__":
    main()
