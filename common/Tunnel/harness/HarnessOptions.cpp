/*
 * Parses the harness's command line into HarnessOptions, builds its usage text, and checks the
 * chosen stack against the listener. parseHarnessOptions takes an optional leading --once, then
 * one LISTEN argument, then NAME=VALUE settings kept in the order given. parseListen turns LISTEN
 * into a kind plus a host and port, or a socket path. checkHarnessStack is a separate later step:
 * it needs the ChannelConnectionFlags value and the reconnect choice, which parsing stores as text
 * and never reads. Every check fails by returning false with a one-line error, and the options it
 * has filled so far stay filled.
 */
#include "HarnessOptions.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TunnelStallLimit.h"
#include "UChannelChain.h"

namespace {

// The layers whose tunnel carries PPP: the emulation, and the HDLC converter of a local PPP
// speaker. A reconnection starts a new link under the same local peer, which PPP negotiates
// afresh. A byte stack carries one stream, which cannot be resumed: what was in flight when
// the tunnel dropped is lost, and the rest would follow as if nothing had happened.
constexpr unsigned long kReconnectingLayers = U_ENABLE_PPP_EMULATION_CHANNEL | U_ENABLE_FRAME_PACKETIZER_CHANNEL;
// The layer that hands the local side IP packets, one per message.
constexpr unsigned long kPacketLayer = U_ENABLE_PPP_EMULATION_CHANNEL;

constexpr const char* kTcpPrefix = "tcp:";
constexpr const char* kSeqPacketPrefix = "seqpacket:";
// sun_path holds 108 bytes with the terminator.
constexpr size_t kMaxSocketPath = 107;

// A text shorter than the prefix compares unequal, so "tcp" alone matches neither prefix; the
// match is case-sensitive, so "TCP:" falls through to the final error.
bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, strlen(prefix), prefix) == 0;
}

bool parseListen(const std::string& listen, HarnessOptions& options, std::string& error)
{
    if (startsWith(listen, kTcpPrefix)) {
        const std::string rest = listen.substr(strlen(kTcpPrefix));
        const size_t colon = rest.rfind(':');
        if (colon == std::string::npos) {
            error = "LISTEN tcp: needs ADDRESS:PORT";
            return false;
        }
        // Kind and host are stored before they are checked, so a rejected address still leaves
        // them set in options.
        options.kind = HarnessOptions::Kind::Tcp;
        options.host = rest.substr(0, colon);
        in_addr address{};
        if (inet_pton(AF_INET, options.host.c_str(), &address) != 1 || (ntohl(address.s_addr) >> 24) != 127) {
            error = "LISTEN tcp: takes a loopback IPv4 address only";
            return false;
        }
        const std::string port = rest.substr(colon + 1);
        char* end = nullptr;
        // The end pointer must reach the terminator, so "80x" fails. The empty check is needed
        // because strtol on "" returns 0 with end already at the terminator.
        const long number = strtol(port.c_str(), &end, 10);
        if (port.empty() || *end != '\0' || number < 0 || number > 65535) {
            error = "LISTEN tcp: port is not a number from 0 to 65535";
            return false;
        }
        // The range check above keeps the narrowing exact.
        options.port = static_cast<unsigned short>(number);
        return true;
    }
    if (startsWith(listen, kSeqPacketPrefix)) {
        options.kind = HarnessOptions::Kind::SeqPacket;
        options.path = listen.substr(strlen(kSeqPacketPrefix));
        // The last character must not be a slash because the part after the last slash names the
        // socket. For example, "seqpacket:/run/h/" fails, and 107 is the sun_path room left for
        // the terminator.
        if (options.path.empty() || options.path.size() > kMaxSocketPath || options.path.back() == '/') {
            error = "LISTEN seqpacket: needs a socket path of at most 107 bytes";
            return false;
        }
        return true;
    }
    error = "LISTEN is tcp:127.0.0.1:PORT or seqpacket:PATH";
    return false;
}

}  // namespace

const char* harnessUsage()
{
    // The text is built once, at the first call, and that is the only time the stall limit is
    // read; later calls return the same string.
    static const std::string usage = [] {
        // Rounds the millisecond limit up to whole seconds: 1500 gives 2, 1000 gives 1, 0 gives 0.
        const unsigned stallSeconds = (tunnelStallLimitMs() + 999) / 1000;
        char text[4096];
        // The arguments must follow the specifiers in order: the packet bit twice (%lu, %lx), the
        // emulation bit twice, the packetizer bit twice, then the stall seconds three times. Text
        // longer than the 4096-byte buffer would be cut off, not overrun.
        snprintf(text, sizeof text,
                 "usage: trelkTunnelHarness [--once] LISTEN NAME=VALUE...\n"
                 "  LISTEN      tcp:127.0.0.1:PORT (byte stacks) or seqpacket:PATH (PPP stacks,\n"
                 "              one IP packet per message; PATH's folder is made with mode 0700;\n"
                 "              it and every folder above it must be real folders that only this\n"
                 "              user or root may write, or, above it, sticky folders of root\n"
                 "              such as /tmp). A PPP stack is one with the bit %lu (0x%lx) in\n"
                 "              ChannelConnectionFlags; another pairing ends the harness with\n"
                 "              status 1 before it listens.\n"
                 "  NAME=VALUE  one tie setting each, split at the first '=', numbers in decimal:\n"
                 "              ChannelConnectionFlags (missing: 15), TunnelHost, TunnelPort,\n"
                 "              TunnelTypeInt, FastPPPMode, ServerCertSHA256, EnableReconnect\n"
                 "              (missing: 0), ReconnectTimeout and ReconnectDelay (ms; missing: 0),\n"
                 "              ProxyHost and ProxyPort (a TCP proxy the tunnel connects to instead;\n"
                 "              a run that ends 0 behind it says on standard error that its end\n"
                 "              rests on the proxy's word)\n"
                 "  Only PPP stacks reconnect (ChannelConnectionFlags with the bit %lu (0x%lx),\n"
                 "  or %lu (0x%lx) for a local PPP speaker): EnableReconnect on a byte stack ends\n"
                 "  the harness with status 1, since a byte stream cannot be resumed under its\n"
                 "  local connection. A reconnection's start is printed as \"notice reconnection\n"
                 "  starts lost at least PACKETS unacknowledged at least BYTES\", floors both:\n"
                 "  PACKETS local packets that the harness had taken and that never went whole\n"
                 "  to the gateway (a write that failed, the packets held for one send that\n"
                 "  failed), BYTES that it had written to the gateway's connection and that lay\n"
                 "  unacknowledged there, of whose packets some may have arrived; \"?\" for a\n"
                 "  count it cannot tell: PACKETS for a local PPP speaker's byte stream, BYTES\n"
                 "  without a TCP connection. What the gateway acknowledged and then never\n"
                 "  passed on, it cannot know: the packets lost may be more.\n"
                 "  The first line of standard input is the session identifier; it is never\n"
                 "  given on the command line.\n"
                 "  --once      serve one connection; exit 0 when its tunnel ended normally, else 1\n"
                 "  A tunnel side that ends without the gateway's orderly close (over TLS, its\n"
                 "  close notification) fails the run unless it reconnects, and resets a byte\n"
                 "  stack's local connection; so do a local connection that is reset or fails,\n"
                 "  a side that takes nothing of what waits for it for %u s, and a gateway that\n"
                 "  neither answers nor ends within %u s of the local side's end (or of its\n"
                 "  last answer). The gateway's orderly end gives the local connection its FIN;\n"
                 "  what the local side sends after it still goes on, but reaches nobody known\n"
                 "  to read it, and fails the run. Once the run is over the local connection\n"
                 "  takes what is queued for it as slowly as it likes, but is reset when it\n"
                 "  takes nothing for %u s; what it still sends then, or within a second of\n"
                 "  taking it all and the FIN, reaches nobody and fails the run.\n"
                 "  SIGTERM and SIGINT end the run being served (resetting a byte stack's local\n"
                 "  connection) and the harness, with status 1, in every state of the run.\n",
                 kPacketLayer, kPacketLayer, U_ENABLE_PPP_EMULATION_CHANNEL, U_ENABLE_PPP_EMULATION_CHANNEL,
                 U_ENABLE_FRAME_PACKETIZER_CHANNEL, U_ENABLE_FRAME_PACKETIZER_CHANNEL,
                 stallSeconds, stallSeconds, stallSeconds);
        return std::string(text);
    }();
    // The string is static, so the pointer stays valid for the rest of the program.
    return usage.c_str();
}

bool parseHarnessOptions(int argc, const char* const* argv, HarnessOptions& options, std::string& error)
{
    int index = 1;
    // --once counts only as the very first argument. Placed later, it lacks an '=' and is rejected
    // as a setting.
    if (index < argc && std::string(argv[index]) == "--once") {
        options.once = true;
        ++index;
    }
    if (index >= argc) {
        error = "LISTEN is missing";
        return false;
    }
    // Exactly one LISTEN follows, and a bad one ends parsing before any setting is read.
    if (!parseListen(argv[index++], options, error))
        return false;
    for (; index < argc; ++index) {
        const std::string item = argv[index];
        const size_t equals = item.find('=');
        // An '=' at position 0 would leave an empty name. The split is at the first '=', so
        // "ServerCertSHA256=ab=cd" has the value "ab=cd".
        if (equals == std::string::npos || equals == 0) {
            error = "not a NAME=VALUE setting: " + item;
            return false;
        }
        const std::string name = item.substr(0, equals);
        // Refused in any letter case, for example "sessionid=x", so the identifier can only come
        // from standard input.
        if (strcasecmp(name.c_str(), "SessionID") == 0) {
            error = "the session identifier is read from standard input, never from the command line";
            return false;
        }
        bool seen = false;
        // Names are compared without regard to case, and the first one wins. "TunnelPort=1
        // tunnelport=2" keeps "TunnelPort" with "1", and the later item is dropped without an
        // error.
        for (const auto& setting : options.settings)
            seen = seen || strcasecmp(setting.first.c_str(), name.c_str()) == 0;
        if (!seen)
            options.settings.emplace_back(name, item.substr(equals + 1));
    }
    return true;
}

// The reconnect rule is checked first, so a byte stack with reconnection on reports that problem
// even when LISTEN is also of the wrong kind.
bool checkHarnessStack(const HarnessOptions& options, unsigned long flags, bool reconnect, std::string& error)
{
    char text[256];
    // Either layer bit allows reconnection. A stack with only the packetizer bit may reconnect,
    // yet without the emulation bit it still counts as a byte stack below and needs tcp:.
    if (reconnect && (flags & kReconnectingLayers) == 0) {
        snprintf(text, sizeof text,
                 "EnableReconnect is for PPP stacks (ChannelConnectionFlags with the bit %lu or %lu): a byte stream "
                 "cannot be resumed under its local connection",
                 static_cast<unsigned long>(U_ENABLE_PPP_EMULATION_CHANNEL),
                 static_cast<unsigned long>(U_ENABLE_FRAME_PACKETIZER_CHANNEL));
        error = text;
        return false;
    }
    // The emulation bit alone decides packets. It must match the listener kind both ways: packets
    // need seqpacket:, and no packets need tcp:.
    const bool packets = (flags & kPacketLayer) != 0;
    if (packets != (options.kind == HarnessOptions::Kind::SeqPacket)) {
        // Both messages take the same single %lu argument, kPacketLayer. The 256-byte buffer cuts
        // off any longer text.
        snprintf(text, sizeof text,
                 packets ? "a PPP stack (ChannelConnectionFlags with the bit %lu) hands over one IP packet per "
                           "message: LISTEN must be seqpacket:PATH"
                         : "a byte stack (ChannelConnectionFlags without the bit %lu) carries a byte stream, whose "
                           "cut only TCP can tell: LISTEN must be tcp:127.0.0.1:PORT",
                 kPacketLayer);
        error = text;
        return false;
    }
    return true;
}
