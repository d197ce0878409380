#!/usr/bin/env python3
"""A scripted PPP peer for the tests and the demo.

Plays the gateway's end of LCP, IPCP and IPV6CP (RFC 1661, 1332, 5072), or with
--role client the local end, over a TCP connection or an inherited descriptor, in HDLC
framing (RFC 1662, with FCS-16) or in Trelk frames (A7 00 <length> <PPP frame>).

Behaviours (--behave, comma separated):
  ack              acknowledge what the other end asks for (default)
  nak-mru          answer the first LCP Configure-Request with a Nak of the MRU (--nak-mru)
  reject-compress  reject Protocol- and Address-and-Control-Field-Compression
  reject-ipv6cp    answer IPV6CP with an LCP Protocol-Reject and run no IPV6CP of its own
  silent           send nothing at all
  terminate        once the network protocols are up, send an LCP Terminate-Request
  echo             once the network protocols are up, send an LCP Echo-Request
  ping             once the network protocols are up, send an ICMP echo request to the other
                   end's IPv4 address (as its IPCP request names it); print "REPLY" when the
                   reply comes

It answers ICMP echo requests sent to its IPv4 address (--local-ip) and ICMPv6 echo
requests sent to its link-local address; with --send-first FILE it sends the IPv4 packets of
FILE (hex, one a line), whatever their size and the MRU, just before its first echo reply.
Every frame, both ways, is written to --record as
hex lines that text2pcap reads (raw HDLC frames: the wire bytes in HDLC framing, the PPP
frame HDLC-encoded by this peer in Trelk framing), with a "# in" or "# out" line before each.
With --listen it prints "PORT <n>" once listening; it ends when the connection closes, after
--duration seconds, or on SIGTERM. With --held FILE on a TCP connection it measures itself for
the tests (held_back.py): when it was held back from the bytes that had reached it goes to FILE.
"""

import argparse
import os
import select
import signal
import socket
import struct
import sys
import time

from held_back import Held, stamp_arrivals

LCP, IPCP, IPV6CP, IPV4, IPV6 = 0xC021, 0x8021, 0x8057, 0x0021, 0x0057
CONF_REQ, CONF_ACK, CONF_NAK, CONF_REJ, TERM_REQ, TERM_ACK, CODE_REJ, PROTO_REJ, ECHO_REQ, ECHO_REP, DISCARD = range(1, 12)


def fcs16(data, fcs=0xFFFF):
    for b in data:
        fcs ^= b
        for _ in range(8):
            fcs = (fcs >> 1) ^ 0x8408 if fcs & 1 else fcs >> 1
    return fcs


def hdlc_encode(ppp):
    lcp = len(ppp) >= 4 and ppp[2:4] == b"\xc0\x21"
    fcs = fcs16(ppp) ^ 0xFFFF
    body = ppp + bytes([fcs & 0xFF, fcs >> 8])
    out = bytearray(b"\x7e")
    for b in body:
        if b in (0x7E, 0x7D) or (lcp and b < 0x20):
            out += bytes([0x7D, b ^ 0x20])
        else:
            out.append(b)
    out.append(0x7E)
    return bytes(out)


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


class Peer:
    def __init__(self, args, fd):
        self.args = args
        self.fd = fd
        self.behave = set(args.behave.split(","))
        self.pending = b""
        self.record = open(args.record, "w") if args.record else None
        self.ids = {LCP: 0, IPCP: 0, IPV6CP: 0}
        self.opened = {p: {"ours": False, "theirs": False} for p in (LCP, IPCP, IPV6CP)}
        self.mru = args.mru
        self.lcp_options = {1: struct.pack("!H", self.mru), 2: b"\0\0\0\0"}
        self.local_ip = socket.inet_aton(args.local_ip)
        self.ipcp_address = self.local_ip if args.role == "gateway" else b"\0\0\0\0"
        # The two ends swap their identifiers, so a client and a gateway of this script differ.
        ours, theirs = (args.ifid, args.peer_ifid) if args.role == "gateway" else (args.peer_ifid, args.ifid)
        self.ifid = bytes.fromhex(ours)
        self.proposed_ifid = bytes.fromhex(theirs)
        self.naked_mru = False
        self.network_started = False
        self.after_up_done = False
        self.ipv6cp_rejected = "reject-ipv6cp" in self.behave
        self.other_ip = None  # the other end's IPv4 address, from its IPCP request
        self.first_packets = []
        if args.send_first:
            with open(args.send_first) as listed:
                self.first_packets = [bytes.fromhex(line) for line in listed if line.strip()]

    # --- wire ----------------------------------------------------------------------
    def log(self, direction, ppp):
        if self.record:
            self.record.write("# %s\n0000 %s\n" % (direction, hdlc_encode(ppp).hex(" ")))
            self.record.flush()

    def send(self, ppp):
        if "silent" in self.behave:
            return
        self.log("out", ppp)
        wire = hdlc_encode(ppp) if self.args.framing == "hdlc" else b"\xa7\x00" + struct.pack("!H", len(ppp)) + ppp
        os.write(self.fd, wire)

    def control(self, protocol, code, ident, data=b""):
        self.send(b"\xff\x03" + struct.pack("!HBBH", protocol, code, ident, 4 + len(data)) + data)

    def frames(self, chunk):
        self.pending += chunk
        out = []
        if self.args.framing == "hdlc":
            while True:
                start = self.pending.find(b"\x7e")
                if start < 0:
                    self.pending = b""
                    break
                end = self.pending.find(b"\x7e", start + 1)
                if end < 0:
                    self.pending = self.pending[start:]
                    break
                raw = self.pending[start + 1:end]
                self.pending = self.pending[end:]
                body, escaped = bytearray(), False
                for b in raw:
                    if b == 0x7D:
                        escaped = True
                    else:
                        body.append(b ^ 0x20 if escaped else b)
                        escaped = False
                if len(body) < 4:
                    continue
                if fcs16(bytes(body)) != 0xF0B8:
                    print("ppp_peer: bad FCS", bytes(body).hex(), file=sys.stderr)
                    continue
                out.append(bytes(body[:-2]))
        else:
            # Cut from where the last one ended, and the rest kept once: a chunk holds many.
            at = 0
            while len(self.pending) - at >= 4:
                if self.pending[at] != 0xA7:
                    at += 1
                    continue
                end = at + 4 + struct.unpack_from("!H", self.pending, at + 2)[0]
                if end > len(self.pending):
                    break
                out.append(self.pending[at + 4:end])
                at = end
            self.pending = self.pending[at:]
        return out

    # --- PPP -----------------------------------------------------------------------
    def request(self, protocol):
        self.ids[protocol] = (self.ids[protocol] + 1) & 0xFF
        if protocol == LCP:
            data = b"".join(bytes([t, 2 + len(v)]) + v for t, v in sorted(self.lcp_options.items()))
        elif protocol == IPCP:
            data = b"\x03\x06" + self.ipcp_address
        else:
            data = b"\x01\x0a" + self.ifid
        self.control(protocol, CONF_REQ, self.ids[protocol], data)

    def start(self):
        self.request(LCP)

    def handle(self, ppp):
        self.log("in", ppp)
        at = 2 if ppp[:2] == b"\xff\x03" else 0
        if ppp[at] & 1:
            protocol, at = ppp[at], at + 1
        else:
            protocol, at = struct.unpack("!H", ppp[at:at + 2])[0], at + 2
        body = ppp[at:]
        if protocol in (IPV4, 0x21):
            return self.ipv4(body)
        if protocol in (IPV6, 0x57):
            return self.ipv6(body)
        if protocol not in (LCP, IPCP, IPV6CP) or len(body) < 4:
            return
        code, ident, length = struct.unpack("!BBH", body[:4])
        data = body[4:length]
        if protocol == IPV6CP and self.ipv6cp_rejected:
            self.ids[LCP] = (self.ids[LCP] + 1) & 0xFF
            self.control(LCP, PROTO_REJ, self.ids[LCP], struct.pack("!H", IPV6CP) + body[:length])
            return
        if code == CONF_REQ:
            self.configure_request(protocol, ident, data)
        elif code == CONF_ACK and ident == self.ids[protocol]:
            self.opened[protocol]["ours"] = True
        elif code in (CONF_NAK, CONF_REJ) and ident == self.ids[protocol]:
            self.adjust(protocol, code, data)
            self.request(protocol)
        elif code == TERM_REQ:
            self.control(protocol, TERM_ACK, ident)
        elif code == ECHO_REQ and protocol == LCP:
            self.control(LCP, ECHO_REP, ident, b"\0\0\0\0")
        self.progress()

    def options(self, data):
        at = 0
        while at + 2 <= len(data) and data[at + 1] >= 2:
            yield data[at], data[at + 2:at + data[at + 1]], data[at:at + data[at + 1]]
            at += data[at + 1]

    def configure_request(self, protocol, ident, data):
        opts = list(self.options(data))
        if protocol == IPCP:
            self.other_ip = next((v for t, v, _ in opts if t == 3 and len(v) == 4), self.other_ip)
        if protocol == LCP:
            if "reject-compress" in self.behave:
                rejected = b"".join(raw for t, _, raw in opts if t in (7, 8))
                if rejected:
                    return self.control(LCP, CONF_REJ, ident, rejected)
            if "nak-mru" in self.behave and not self.naked_mru:
                self.naked_mru = True
                return self.control(LCP, CONF_NAK, ident, b"\x01\x04" + struct.pack("!H", self.args.nak_mru))
        elif protocol == IPCP and self.args.role == "gateway":
            for t, v, _ in opts:
                if t == 3 and v != socket.inet_aton(self.args.peer_ip):
                    return self.control(IPCP, CONF_NAK, ident, b"\x03\x06" + socket.inet_aton(self.args.peer_ip))
        elif protocol == IPV6CP:
            for t, v, _ in opts:
                if t == 1 and (v == b"\0" * 8 or v == self.ifid):
                    return self.control(IPV6CP, CONF_NAK, ident, b"\x01\x0a" + self.proposed_ifid)
        self.control(protocol, CONF_ACK, ident, data)
        self.opened[protocol]["theirs"] = True

    def adjust(self, protocol, code, data):
        for t, v, _ in self.options(data):
            if protocol == LCP:
                if code == CONF_REJ:
                    self.lcp_options.pop(t, None)
                elif t in self.lcp_options:
                    self.lcp_options[t] = v
            elif protocol == IPCP and t == 3 and code == CONF_NAK:
                self.ipcp_address = v
            elif protocol == IPV6CP and t == 1 and code == CONF_NAK:
                self.ifid = v

    def is_open(self, protocol):
        return all(self.opened[protocol].values())

    def progress(self):
        if self.is_open(LCP) and not self.network_started:
            self.network_started = True
            self.request(IPCP)
            if not self.ipv6cp_rejected:
                self.request(IPV6CP)
        up = self.is_open(IPCP) and (self.ipv6cp_rejected or self.is_open(IPV6CP))
        if up and not self.after_up_done:
            self.after_up_done = True
            print("UP", flush=True)
            if "echo" in self.behave:
                self.ids[LCP] = (self.ids[LCP] + 1) & 0xFF
                self.control(LCP, ECHO_REQ, self.ids[LCP], b"\0\0\0\0")
            if "terminate" in self.behave:
                self.ids[LCP] = (self.ids[LCP] + 1) & 0xFF
                self.control(LCP, TERM_REQ, self.ids[LCP])
            if "ping" in self.behave and self.other_ip:
                self.send(b"\xff\x03\x00\x21" + echo_request(self.ipcp_address, self.other_ip))

    # --- data ----------------------------------------------------------------------
    def ipv4(self, packet):
        if len(packet) < 28 or packet[0] >> 4 != 4 or packet[9] != 1:
            return
        header = (packet[0] & 0x0F) * 4
        icmp = packet[header:]
        if "ping" in self.behave and icmp[0] == 0 and packet[16:20] == self.ipcp_address:
            print("REPLY", flush=True)
            return
        if packet[16:20] != self.local_ip or icmp[0] != 8:
            return
        reply_icmp = b"\0\0\0\0" + icmp[4:]
        reply_icmp = reply_icmp[:2] + struct.pack("!H", checksum(reply_icmp)) + reply_icmp[4:]
        ip = bytearray(packet[:header])
        ip[12:16], ip[16:20] = packet[16:20], packet[12:16]
        ip[8] = 64
        ip[10:12] = b"\0\0"
        ip[10:12] = struct.pack("!H", checksum(bytes(ip)))
        for first in self.first_packets:
            self.send(b"\xff\x03\x00\x21" + first)
        self.first_packets = []
        self.send(b"\xff\x03\x00\x21" + bytes(ip) + reply_icmp)

    def ipv6(self, packet):
        if len(packet) < 48 or packet[0] >> 4 != 6 or packet[6] != 58 or packet[40] != 128:
            return
        ours = b"\xfe\x80" + b"\0" * 6 + self.ifid
        if packet[24:40] != ours:
            return
        src, dst = packet[24:40], packet[8:24]
        icmp = bytearray(b"\x81\0\0\0" + packet[44:])
        pseudo = src + dst + struct.pack("!I", len(icmp)) + b"\0\0\0\x3a"
        icmp[2:4] = struct.pack("!H", checksum(pseudo + bytes(icmp)))
        header = bytearray(packet[:40])
        header[7] = 64
        header[8:24], header[24:40] = src, dst
        self.send(b"\xff\x03\x00\x57" + bytes(header) + bytes(icmp))


def echo_request(source, destination):
    """An ICMP echo request (identifier 0x5050, sequence 1) from `source` to `destination`
    (four bytes each)."""
    icmp = bytearray(b"\x08\0\0\0\x50\x50\0\x01" + b"ppp peer")
    icmp[2:4] = struct.pack("!H", checksum(bytes(icmp)))
    ip = bytearray(struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(icmp), 1, 0, 64, 1, 0, source, destination))
    ip[10:12] = struct.pack("!H", checksum(bytes(ip)))
    return bytes(ip + icmp)


def main():
    parser = argparse.ArgumentParser(description="A scripted PPP peer")
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--listen", help="host:port to accept one connection on (port 0: any)")
    where.add_argument("--connect", help="host:port to connect to")
    where.add_argument("--fd", type=int, help="an inherited connected descriptor")
    parser.add_argument("--framing", choices=("hdlc", "trelk"), default="hdlc")
    parser.add_argument("--role", choices=("gateway", "client"), default="gateway")
    parser.add_argument("--behave", default="ack")
    parser.add_argument("--mru", type=int, default=1500, help="the MRU this end asks for")
    parser.add_argument("--nak-mru", type=int, default=1400, help="the MRU proposed by nak-mru")
    parser.add_argument("--local-ip", default="10.0.0.1", help="this end's IPv4 address")
    parser.add_argument("--peer-ip", default="10.0.0.2", help="the address given to the other end")
    parser.add_argument("--ifid", default="0200005efffe0001", help="this end's interface identifier")
    parser.add_argument("--peer-ifid", default="0200005efffe0002", help="the identifier proposed to the other end")
    parser.add_argument("--record", help="file for the frames seen, as text2pcap input")
    parser.add_argument("--duration", type=float, default=60.0)
    parser.add_argument("--held", help="file for the spans it was held back (a TCP connection)")
    parser.add_argument("--send-first", help="IPv4 packets (hex lines) sent before the first echo reply")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

    if args.fd is not None:
        fd = args.fd
    elif args.listen:
        host, port = args.listen.rsplit(":", 1)
        server = socket.socket()
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind((host, int(port)))
        server.listen(1)
        print("PORT %d" % server.getsockname()[1], flush=True)
        server.settimeout(args.duration)
        conn, _ = server.accept()
        fd = conn.detach()
    else:
        host, port = args.connect.rsplit(":", 1)
        fd = socket.create_connection((host, int(port))).detach()

    peer = Peer(args, fd)
    if args.role == "client" or "silent" not in peer.behave:
        peer.start()
    held = None
    if args.held:
        sock = socket.socket(fileno=os.dup(fd))
        if sock.family in (socket.AF_INET, socket.AF_INET6):
            stamp_arrivals(sock)
            held = Held()
            held.record_to(args.held)
    end = time.monotonic() + args.duration
    # When its last call returned: bytes that came before waited for it, not for the machine.
    ready_since = time.monotonic()
    while time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], max(0.0, end - time.monotonic()))
        if not ready:
            break
        try:
            if held is None:
                chunk = os.read(fd, 65536)
            else:
                chunk, ancillary, _, _ = sock.recvmsg(65536, Held.STAMP_SPACE)
                held.arrived(ancillary, time.monotonic(), ready_since)
        except ConnectionResetError:
            break
        if not chunk:
            break
        for frame in peer.frames(chunk):
            peer.handle(frame)
        ready_since = time.monotonic()


if __name__ == "__main__":
    main()
