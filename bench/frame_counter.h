/* The PPP leg's count in tls_front (tunnel_ppp.sh): counts the benchmark's packets in the
   tunnel's Trelk frames where the TLS ends, in C, as the plain relay's leg counts its bytes
   there, so that neither leg's far end pays for a count in Python.

   The tunnel begins after the first blank line of each direction: the client's tunnel request,
   the gateway's answer. From then on the client's bytes are Trelk frames (A7 00 <length> <PPP
   frame>, "fast framing"). A frame carrying an IPv4 UDP packet to the discard port (9) is taken
   here and not passed on: each must be whole (its IP and UDP lengths those of the packet) and
   in order (its payload its sequence number, from 0, as 4 bytes, repeated). Once `expected` are
   held, or at the first packet that is not packet K, the sender gets one UDP packet from that
   port, "held N" or "wrong K", in a frame of its own put between the gateway's frames. Every
   other frame (the PPP negotiation, the link-up echo) goes on to the gateway as it came.

   Not synchronised: one counter per connection, used by the thread that relays it. */
#pragma once

#include <stddef.h>

enum {
    kFrameCounterLargestFrame = 4 + 65535,
    /* Room for what frameCounterFromClient passes on from one chunk of `size` bytes. */
    kFrameCounterOutExtra = kFrameCounterLargestFrame,
};

struct FrameCounter {
    unsigned long long expected;
    unsigned long long counted;
    int answered;                       /* "held" or "wrong" is made: later packets are dropped */
    /* client to gateway */
    int clientInTunnel;
    int clientBlankLine;                /* bytes of "\r\n\r\n" matched */
    int clientUnframed;                 /* a byte that starts no frame: the rest passes on */
    unsigned char partial[2 * kFrameCounterLargestFrame];
    size_t partialLength;
    /* gateway to client */
    int gatewayInTunnel;
    int gatewayBlankLine;
    unsigned char gatewayHeader[4];
    int gatewayHeaderBytes;
    size_t gatewayFrameLeft;
    /* the answer, waiting for a frame boundary of the gateway's stream */
    unsigned char answer[64];
    size_t answerLength;
};

void frameCounterInit(struct FrameCounter* counter, unsigned long long expected);
/* The client's `size` bytes: writes to `out` (room for size + kFrameCounterOutExtra bytes)
   those that go on to the gateway and answers their count. */
size_t frameCounterFromClient(struct FrameCounter* counter, const char* data, size_t size, char* out);
/* The gateway's `size` bytes, which go on to the client as they are. */
void frameCounterFromGateway(struct FrameCounter* counter, const char* data, size_t size);
/* The answer frame when it is made and the gateway's stream is between frames (its size in
   `size`; it is handed out once), else NULL. */
const char* frameCounterAnswer(struct FrameCounter* counter, size_t* size);
/* Tells on standard error a count that began and did not end in an answer (a connection that
   carried no packet, such as one for another page, has nothing to tell). */
void frameCounterEnd(const struct FrameCounter* counter);
