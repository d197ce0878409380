// The command line of trelkTunnelHarness: [--once] LISTEN NAME=VALUE...
#pragma once

#include <string>
#include <utility>
#include <vector>

struct HarnessOptions
{
    enum class Kind
    {
        Tcp,        // tcp:127.0.0.1:PORT, a byte stream per connection
        SeqPacket,  // seqpacket:PATH, one IP packet per message
    };

    bool once = false;
    Kind kind = Kind::Tcp;
    std::string host;  // Tcp: a loopback IPv4 address
    unsigned short port = 0;  // Tcp: 0 takes any free port
    std::string path;  // SeqPacket: the socket's path
    // The tie's settings, in the order given; a repeated name keeps its first value.
    std::vector<std::pair<std::string, std::string>> settings;
};

// The usage text printed on a bad command line.
const char* harnessUsage();

// Parses argv[1..argc-1]; false with `error` set for a bad argument.
bool parseHarnessOptions(int argc, const char* const* argv, HarnessOptions& options, std::string& error);

// Whether the stack that `flags` (ChannelConnectionFlags) builds may run behind the listener
// of `options`, with reconnection on or off: false with a one-line `error` when not. A PPP
// stack hands the local side one IP packet per message (a packet socket); every other stack
// carries a byte stream (TCP), which cannot be resumed under its connection.
bool checkHarnessStack(const HarnessOptions& options, unsigned long flags, bool reconnect, std::string& error);
