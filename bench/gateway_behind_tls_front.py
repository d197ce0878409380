#!/usr/bin/env python3
"""One connection of the gateway simulator on standard input and output, for tunnel_ppp.sh:
tls_front ends TLS in C and hands the plain connection over
as a socket pair; the page the request names is answered from the script file as the
simulator does (a tunnel page runs tools/ppp_peer.py behind it).

    gateway_behind_tls_front.py SCRIPT_JSON RECORD_FOLDER"""

import os
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import gateway_simulator as gs  # noqa: E402

script, record = sys.argv[1], sys.argv[2]
# The connection is standard input alone: what the PPP peer, which inherits standard output,
# says of itself ("UP") must not go into the tunnel.
with open(os.devnull, "w") as quiet:
    os.dup2(quiet.fileno(), 1)
gs.serve_connection(socket.socket(fileno=0), "https", None, gs.Script([], script), gs.Recorder(record))
