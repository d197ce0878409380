/*
 * Picks the benchmark's UDP packets to the discard port out of one connection's tunnel traffic.
 * frameCounterFromClient passes the client's HTTP request through up to its blank line. It then
 * cuts the rest into Trelk frames in `partial`, gives each to takePacket and copies every frame
 * not taken to `out`; a bad frame header turns it into a plain pass-through.
 * frameCounterFromGateway only tracks the gateway's frame boundaries, so frameCounterAnswer hands
 * out makeAnswer's frame only when no gateway frame is half sent.
 */
#include "frame_counter.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

enum { kDiscardPort = 9, kPPPIPv4 = 0x21, kUDP = 17 };

static const char kBlankLine[] = "\r\n\r\n";

void frameCounterInit(struct FrameCounter* counter, unsigned long long expected)
{
    memset(counter, 0, sizeof *counter);
    counter->expected = expected;
}

/* Whether `byte` ends the first blank line, `matched` bytes of it seen before. */
static int endsBlankLine(int* matched, char byte)
{
    if (byte == kBlankLine[*matched])
        ++*matched;
    else
        *matched = byte == '\r' ? 1 : 0;
    return *matched == 4;
}

static unsigned get16(const unsigned char* p)
{
    return (unsigned)p[0] << 8 | p[1];
}

static void put16(unsigned char* p, unsigned value)
{
    p[0] = (unsigned char)(value >> 8);
    p[1] = (unsigned char)value;
}

/* One's-complement sum of big-endian 16-bit words with carries folded back in, then inverted;
   makeAnswer runs it over the 20-byte header while its checksum field is still zero. */
static unsigned ipChecksum(const unsigned char* header, size_t size)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2)
        sum += get16(header + i);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return ~sum & 0xFFFF;
}

/* The answer to the sender of `ip` (an IPv4 UDP packet with a header of `header` bytes),
   from the discard port, in a Trelk frame of its own. */
static void makeAnswer(struct FrameCounter* counter, const unsigned char* ip, size_t header, const char* text)
{
    const size_t textLength = strlen(text);
    const size_t ipLength = 20 + 8 + textLength;
    unsigned char* frame = counter->answer;
    frame[0] = 0xA7;
    frame[1] = 0;
    /* The length field counts the 4-byte PPP header and the IP packet but not itself: for "held
       3", ipLength is 20 + 8 + 6 = 34, so the field holds 38 and answerLength is 42. */
    put16(frame + 2, (unsigned)(4 + ipLength));
    frame[4] = 0xFF;
    frame[5] = 0x03;
    frame[6] = 0x00;
    frame[7] = kPPPIPv4;
    unsigned char* reply = frame + 8;
    memset(reply, 0, 20);
    reply[0] = 0x45;
    put16(reply + 2, (unsigned)ipLength);
    reply[8] = 64;
    reply[9] = kUDP;
    memcpy(reply + 12, ip + 16, 4);
    memcpy(reply + 16, ip + 12, 4);
    put16(reply + 10, ipChecksum(reply, 20));
    put16(reply + 20, kDiscardPort);
    memcpy(reply + 22, ip + header, 2); /* the sender's port */
    put16(reply + 24, (unsigned)(8 + textLength));
    put16(reply + 26, 0);
    memcpy(reply + 28, text, textLength);
    counter->answerLength = 8 + ipLength;
    counter->answered = 1;
}

/* Takes the PPP frame `ppp` of `size` bytes when it carries a packet to the discard port:
   1, else 0 (it goes on). */
static int takePacket(struct FrameCounter* counter, const unsigned char* ppp, size_t size)
{
    /* The FF 03 address and control bytes may be left out, and a protocol byte with its low bit
       set is a one-byte protocol field: "\x21" alone and "\0\x21" both give 0x21. */
    size_t at = size >= 2 && ppp[0] == 0xFF && ppp[1] == 0x03 ? 2 : 0;
    if (at >= size)
        return 0;
    unsigned protocol = ppp[at];
    if (protocol & 1) {
        at += 1;
    } else {
        if (at + 2 > size)
            return 0;
        protocol = get16(ppp + at);
        at += 2;
    }
    const unsigned char* ip = ppp + at;
    const size_t length = size - at;
    if (protocol != kPPPIPv4 || length < 28 || ip[0] >> 4 != 4 || ip[9] != kUDP)
        return 0;
    const size_t header = (size_t)(ip[0] & 0x0F) * 4;
    if (header < 20 || length < header + 8 || get16(ip + header + 2) != kDiscardPort)
        return 0;
    /* Once the answer is made, discard-port packets are still taken, so they are dropped and not
       passed on. */
    if (counter->answered)
        return 1;
    const size_t payload = length - header - 8;
    /* Whole means the IP total length and UDP length match the bytes present, and the payload is a
       nonzero multiple of 4 whose every word is `counted` big-endian: packet 1 carries 00 00 00 01
       repeated. */
    int whole = get16(ip + 2) == length && get16(ip + header + 4) == length - header && payload >= 4 &&
                payload % 4 == 0;
    const unsigned char sequence[4] = {(unsigned char)(counter->counted >> 24), (unsigned char)(counter->counted >> 16),
                                       (unsigned char)(counter->counted >> 8), (unsigned char)counter->counted};
    for (size_t i = 0; whole && i < payload; i += 4)
        whole = memcmp(ip + header + 8 + i, sequence, 4) == 0;
    char text[48];
    if (!whole) {
        snprintf(text, sizeof text, "wrong %llu", counter->counted);
        makeAnswer(counter, ip, header, text);
    } else if (++counter->counted == counter->expected) {
        snprintf(text, sizeof text, "held %llu", counter->counted);
        makeAnswer(counter, ip, header, text);
    }
    return 1;
}

size_t frameCounterFromClient(struct FrameCounter* counter, const char* data, size_t size, char* out)
{
    size_t written = 0, i = 0;
    while (i < size && !counter->clientInTunnel) {
        counter->clientInTunnel = endsBlankLine(&counter->clientBlankLine, data[i]);
        out[written++] = data[i++];
    }
    if (counter->clientUnframed) {
        memcpy(out + written, data + i, size - i);
        return written + size - i;
    }
    memcpy(counter->partial + counter->partialLength, data + i, size - i);
    counter->partialLength += size - i;
    size_t at = 0;
    while (counter->partialLength - at >= 4) {
        const unsigned char* frame = counter->partial + at;
        if (frame[0] != 0xA7 || frame[1] != 0) {
            counter->clientUnframed = 1;
            break;
        }
        const size_t length = 4 + get16(frame + 2);
        if (counter->partialLength - at < length)
            break;
        if (!takePacket(counter, frame + 4, length - 4)) {
            memcpy(out + written, frame, length);
            written += length;
        }
        at += length;
    }
    /* Once unframed, what is left in `partial` goes on as it is, and later calls copy their bytes
       straight through above. */
    if (counter->clientUnframed) {
        memcpy(out + written, counter->partial + at, counter->partialLength - at);
        written += counter->partialLength - at;
        at = counter->partialLength;
    }
    memmove(counter->partial, counter->partial + at, counter->partialLength - at);
    counter->partialLength -= at;
    return written;
}

void frameCounterFromGateway(struct FrameCounter* counter, const char* data, size_t size)
{
    size_t i = 0;
    while (i < size && !counter->gatewayInTunnel)
        counter->gatewayInTunnel = endsBlankLine(&counter->gatewayBlankLine, data[i++]);
    while (i < size) {
        /* Frame bodies are skipped by the count in gatewayFrameLeft, across calls; the header's
           length field leaves out its own 4 bytes. */
        if (counter->gatewayFrameLeft > 0) {
            const size_t taken = size - i < counter->gatewayFrameLeft ? size - i : counter->gatewayFrameLeft;
            counter->gatewayFrameLeft -= taken;
            i += taken;
            continue;
        }
        counter->gatewayHeader[counter->gatewayHeaderBytes++] = (unsigned char)data[i++];
        if (counter->gatewayHeaderBytes == 4) {
            counter->gatewayFrameLeft = get16(counter->gatewayHeader + 2);
            counter->gatewayHeaderBytes = 0;
        }
    }
}

const char* frameCounterAnswer(struct FrameCounter* counter, size_t* size)
{
    if (counter->answerLength == 0 || !counter->gatewayInTunnel || counter->gatewayHeaderBytes != 0 ||
        counter->gatewayFrameLeft != 0)
        return NULL;
    *size = counter->answerLength;
    counter->answerLength = 0;
    return (const char*)counter->answer;
}

void frameCounterEnd(const struct FrameCounter* counter)
{
    if (counter->counted > 0 && !counter->answered)
        fprintf(stderr, "tls_front: %llu of the %llu packets expected came\n", counter->counted, counter->expected);
}
