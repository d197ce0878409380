#!/usr/bin/env python3
"""A way to the session bus that stalls as a stopped bus does, for one question of a client:

    stalling_bus_proxy.py <listen socket> <bus socket> <member>

Listens on <listen socket> (a client's DBUS_SESSION_BUS_ADDRESS is "unix:path=<listen socket>")
and carries each connection's bytes to and from the bus at <bus socket>, unchanged, until the
client sends a message that names <member> (a method of the bus, such as
"GetConnectionUnixUser"): from then on nothing the bus sends reaches that client, while all it
sends still reaches the bus. So the client waits for its answer, and for any later one, as
behind a bus that has stopped answering, and the bus itself, and every other client, go on.
Prints "ready" once it listens, and "stalled" each time a connection stalls.

Run it as the client's user: the bus takes a connection's user from the socket it comes on.
"""

import os
import socket
import sys
import threading


def carry(source, sink, until=None, stalled=None):
    """Copies source's bytes to sink until source ends. With until, sets stalled (an Event)
    before it passes on the bytes that hold until's text; with stalled alone, drops the bytes
    once it is set."""
    seen = b""
    while True:
        try:
            data = source.recv(65536)
        except OSError:
            data = b""
        if not data:
            break
        if until is not None and not stalled.is_set():
            # The text may be cut between two reads.
            seen = (seen + data)[-(len(until) + 65536):]
            if until in seen:
                stalled.set()
                print("stalled", flush=True)
        elif until is None and stalled.is_set():
            continue
        try:
            sink.sendall(data)
        except OSError:
            break
    for end in (sink, source):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(client, bus_path, member):
    bus = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    bus.connect(bus_path)
    stalled = threading.Event()
    threading.Thread(target=carry, args=(bus, client, None, stalled), daemon=True).start()
    carry(client, bus, member, stalled)


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    path, bus_path, member = sys.argv[1], sys.argv[2], sys.argv[3].encode()
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(8)
    print("ready", flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, bus_path, member), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
