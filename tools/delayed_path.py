"""A slow network path for tests: two network namespaces of the calling process's own, joined
by a relay that holds every IP packet for a while each way, as a long link does (the kernel's
netem is not built everywhere). Needs root and /dev/net/tun.

    with DelayedPath(0.3) as path:          # 300 ms each way
        with path.near():                   # sockets and children made here live in "near"
            harness = subprocess.Popen(...)  # connects to DelayedPath.FAR_HOST
        with path.far():
            simulator = subprocess.Popen([..., "--second-host", DelayedPath.FAR_HOST])
        path.set_delay(0.6)                 # from now on, as a path whose queue builds
        path.set_jitter(0.4, toward_far=False)  # and a queue toward near that comes and goes
        path.set_rate(200000, toward_far=False)  # or a bottleneck toward near with a deep queue
        path.change_far_route("rto_min", "1s")  # far's TCP to near as a route sets it
        lost = path.lose_acknowledgement_of_fin(port)  # one lost packet: see Loss below


Sockets and processes made inside near() or far() live in that namespace for good (the
namespace switch is the calling thread's only, and is undone on leaving). Only the packets
between the two cross the relay; each side's loopback stays its own and quick. The far side is
reached from near at FAR_HOST, a loopback address there, so that a server that listens on
loopback only (the gateway simulator's --second-host) serves it: near routes that one address
out through its interface, and both sides let loopback addresses cross their interfaces
(route_localnet). The namespaces end with their last socket and process once the path is
closed.
"""

import collections
import ctypes
import fcntl
import os
import random
import select
import struct
import subprocess
import threading
import time

CLONE_NEWNET = 0x40000000
TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000
MAX_PACKET = 65536

_libc = ctypes.CDLL(None, use_errno=True)


def _own_namespace():
    return os.open("/proc/thread-self/ns/net", os.O_RDONLY | os.O_CLOEXEC)


def _enter(namespace):
    if _libc.setns(namespace, CLONE_NEWNET) != 0:
        error = ctypes.get_errno()
        raise OSError(error, "setns: " + os.strerror(error))


def _new_namespace():
    if _libc.unshare(CLONE_NEWNET) != 0:
        error = ctypes.get_errno()
        raise OSError(error, "unshare: " + os.strerror(error))
    return _own_namespace()


def _run(*commands):
    for command in commands:
        subprocess.run(command.split(), check=True, stdout=subprocess.DEVNULL)


def _open_tun(name):
    fd = os.open("/dev/net/tun", os.O_RDWR | os.O_CLOEXEC)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TUN | IFF_NO_PI))
    return fd


def _tcp_segment(packet):
    """(source port, destination port, sequence number, acknowledgement number, flags, payload
    length) of an IPv4 TCP packet, or None for any other packet."""
    if len(packet) < 20 or packet[0] >> 4 != 4 or packet[9] != 6:
        return None
    header = (packet[0] & 0x0F) * 4
    if len(packet) < header + 20:
        return None
    source, destination, sequence, acknowledged, offset, flags = struct.unpack_from("!HHIIBB", packet, header)
    return source, destination, sequence, acknowledged, flags, len(packet) - header - (offset >> 4) * 4


TCP_FIN, TCP_ACK = 0x01, 0x10


class Loss:
    """What a path loses of the first connection to the far side's TCP `port` (a server's
    there) that ends after the Loss was made, chosen by the packets it carried. `happened` is
    set once it lost something, with `at` the monotonic time of that first loss; a test holds
    its outcome to it."""

    def __init__(self, port, after_near_fin):
        # after_near_fin: from near's FIN on, every packet of the connection is lost both
        # ways, as a path that dies; else the first packet toward far that acknowledges far's
        # FIN, and only it.
        self.port, self.after_near_fin = port, after_near_fin
        self.happened = threading.Event()
        self.at = None
        self._connection = None  # near's port of the connection chosen
        self._awaited = None  # the acknowledgement number that takes far's FIN
        self._lock = threading.Lock()

    def delivered_to_near(self, segment):
        """`segment` (see _tcp_segment) goes on to near now: far's FIN is noted."""
        source, destination, sequence, _, flags, length = segment
        if source == self.port and flags & TCP_FIN and not self.after_near_fin:
            with self._lock:
                if self._connection is None:
                    self._connection = destination
                    self._awaited = (sequence + length + 1) & 0xFFFFFFFF

    def drops(self, segment, toward_far):
        """Whether the path loses `segment`, which came from near (`toward_far`) or far."""
        source, destination, _, acknowledged, flags, _ = segment
        if self.port != (destination if toward_far else source):
            return False
        near = source if toward_far else destination
        with self._lock:
            if self.after_near_fin and self._connection is None and toward_far and flags & TCP_FIN:
                self._connection = near
            if near != self._connection:
                return False
            if self.after_near_fin:
                lose = True
            else:
                lose = (toward_far and not self.happened.is_set() and flags & TCP_ACK != 0
                        and acknowledged == self._awaited)
            if lose and not self.happened.is_set():
                self.at = time.monotonic()
                self.happened.set()
        return lose


class _Leg(threading.Thread):
    """One way of the relay: reads packets from one interface and writes each to the other
    once it has passed the bottleneck of `rate` bytes a second (none while it is None) and been
    held `delay` seconds and a random part of `jitter` seconds (as they are when the packet
    comes), in order, until `stop` (a descriptor) is readable. What `losses` lose of them never
    goes on."""

    def __init__(self, source, sink, delay, stop, toward_far, losses):
        super().__init__(daemon=True)
        self.source, self.sink, self.delay, self.stop = source, sink, delay, stop
        self.jitter = 0.0
        self.rate = None
        # When the bottleneck has sent everything queued before: a packet that comes earlier
        # waits behind that.
        self.bottleneck_free = 0.0
        self.toward_far, self.losses = toward_far, losses
        self.held = collections.deque()
        self.ready = threading.Condition()
        self.ended = False
        self.writer = threading.Thread(target=self.write, daemon=True)

    def run(self):
        self.writer.start()
        while self.source in select.select([self.source, self.stop], [], [])[0]:
            packet = os.read(self.source, MAX_PACKET)
            segment = _tcp_segment(packet)
            if segment and any([loss.drops(segment, self.toward_far) for loss in list(self.losses)]):
                continue
            held = self.delay + random.uniform(0.0, self.jitter) if self.jitter else self.delay
            leaves = time.monotonic()
            if self.rate:
                self.bottleneck_free = max(leaves, self.bottleneck_free) + len(packet) / self.rate
                leaves = self.bottleneck_free
            with self.ready:
                self.held.append((leaves + held, packet))
                self.ready.notify()
        with self.ready:
            self.ended = True
            self.ready.notify()
        self.writer.join()

    def write(self):
        while True:
            with self.ready:
                while not self.held and not self.ended:
                    self.ready.wait()
                if self.ended:
                    return
                due, packet = self.held.popleft()
            time.sleep(max(0.0, due - time.monotonic()))
            # Noted before it goes on: near's kernel may answer it before the write returns.
            segment = None if self.toward_far else _tcp_segment(packet)
            for loss in list(self.losses) if segment else ():
                loss.delivered_to_near(segment)
            try:
                os.write(self.sink, packet)
            except OSError:
                pass  # as a link drops a packet


class DelayedPath:
    NEAR_HOST, FAR_HOST = "10.9.0.1", "127.0.0.2"
    _NEAR_TUN, _FAR_TUN = "near", "far"
    _FAR_TUN_HOST = "10.9.0.2"

    def __init__(self, delay):
        """`delay`: seconds each packet is held, each way (a round trip of twice that)."""
        self.delay = delay
        self._home = _own_namespace()
        self._near = self._far = None
        self._tuns, self._legs = [], []
        try:
            self._near = _new_namespace()
            self._tuns.append(_open_tun(self._NEAR_TUN))
            _run("ip link set lo up",
                 "ip addr add %s peer %s dev %s" % (self.NEAR_HOST, self._FAR_TUN_HOST, self._NEAR_TUN),
                 "ip link set %s up" % self._NEAR_TUN,
                 "sysctl -qw net.ipv4.conf.all.route_localnet=1",
                 # Only 127.0.0.1 (the address lo has) stays near's own: FAR_HOST goes out
                 # through the interface.
                 "ip route del local 127.0.0.0/8 dev lo table local",
                 "ip route add %s dev %s src %s" % (self.FAR_HOST, self._NEAR_TUN, self.NEAR_HOST))
            self._far = _new_namespace()
            self._tuns.append(_open_tun(self._FAR_TUN))
            _run("ip link set lo up",
                 "ip addr add %s peer %s dev %s" % (self._FAR_TUN_HOST, self.NEAR_HOST, self._FAR_TUN),
                 "ip link set %s up" % self._FAR_TUN,
                 "sysctl -qw net.ipv4.conf.all.route_localnet=1")
        except BaseException:
            _enter(self._home)
            self.close()
            raise
        _enter(self._home)
        self._stop = os.pipe()
        self._losses = []
        self._legs = [_Leg(self._tuns[0], self._tuns[1], delay, self._stop[0], True, self._losses),
                      _Leg(self._tuns[1], self._tuns[0], delay, self._stop[0], False, self._losses)]
        for leg in self._legs:
            leg.start()

    def set_delay(self, delay):
        """Holds the packets that come from now on `delay` seconds each way; those held already
        keep their time. Packets never overtake each other: after a shorter delay they wait
        behind the ones held longer."""
        self.delay = delay
        for leg in self._legs:
            leg.delay = delay

    def set_jitter(self, jitter, toward_far):
        """Holds each packet that comes from now on one way (toward far, else toward near) a
        further random time of up to `jitter` seconds, as a queue that grows and drains under
        other traffic: a packet held longer holds the ones behind it, which never overtake
        it."""
        self._legs[0 if toward_far else 1].jitter = jitter

    def set_rate(self, rate, toward_far):
        """Lets the packets that come from now on one way (toward far, else toward near) pass a
        bottleneck of `rate` bytes a second before their delay, each queued behind those that
        came before it without limit, as a link with a deep buffer (DSL, cable, a mobile link):
        a sender faster than the rate builds a queue there that lengthens every round trip."""
        self._legs[0 if toward_far else 1].rate = rate

    def change_far_route(self, *options):
        """Gives far's route to near the route options `options` (words of ip-route, such as
        "rto_min", "1s"): what far's TCP keeps for its connections through the path."""
        with self.far():
            _run("ip route change %s dev %s proto kernel scope link src %s %s"
                 % (self.NEAR_HOST, self._FAR_TUN, self._FAR_TUN_HOST, " ".join(options)))

    def lose_acknowledgement_of_fin(self, port):
        """From now on, loses the first packet toward far that acknowledges the FIN of far's
        side of a connection of its TCP `port`: near's acknowledgement of that end never
        arrives, and far's TCP retransmits its FIN. Answers the Loss."""
        return self._lose(Loss(port, after_near_fin=False))

    def black_hole_after_fin(self, port):
        """From near's FIN on a connection to far's TCP `port` on, loses that FIN and every
        packet of the connection after it, both ways, as a path that died. Answers the Loss."""
        return self._lose(Loss(port, after_near_fin=True))

    def _lose(self, loss):
        self._losses.append(loss)
        return loss

    def near(self):
        return _Inside(self, self._near)

    def far(self):
        return _Inside(self, self._far)

    def close(self):
        """Stops the relay: the path is cut. What lives in the namespaces stays until it ends."""
        if self._legs:
            os.write(self._stop[1], b"x")
            for leg in self._legs:
                leg.join()
            os.close(self._stop[0])
            os.close(self._stop[1])
            self._legs = []
        for fd in self._tuns + [self._near, self._far, self._home]:
            if fd is not None:
                os.close(fd)
        self._tuns, self._near, self._far, self._home = [], None, None, None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


class _Inside:
    def __init__(self, path, namespace):
        self.path, self.namespace = path, namespace

    def __enter__(self):
        _enter(self.namespace)

    def __exit__(self, *_):
        _enter(self.path._home)
