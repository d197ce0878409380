// A tie joins one accepted local connection to one tunnel to the gateway: the host configures
// it from a property list, gives it the accepted socket, opens it, starts each run with
// restart, and closes it. The tunnel (UTunnel) calls getId, notifyReconnection and
// notifyTunnelClosed from its worker thread; everything else runs on the host's thread.
#pragma once

#include <cstdint>

#include "String.h"
#include "UObject.h"

class IUChannel;
class IUEventHandler;
class UPropertyList;

class IUTie : public UObject
{
public:
    ~IUTie() override = default;

    // Hands the tie the accepted local socket; the descriptor stays the caller's. 0, or -1.
    virtual int setSocket(int socket) = 0;
    // Reads the tie's settings and builds the tunnel-side stack. 0, or -1 while a run is in
    // progress; exceptions of the stack's construction pass to the caller.
    virtual int configure(UPropertyList& properties) = 0;
    virtual int reserved1() = 0;
    virtual void setId(const char* id) = 0;
    // The tie's name in log lines.
    virtual CString getId() = 0;
    // The top channel of the tunnel side (true) or of the server side (false); not owned.
    virtual IUChannel* getChannel(bool tunnelSide) = 0;
    // That channel's last error code, -1 without a channel.
    virtual int getLastErrorCode(bool tunnelSide) = 0;
    // That channel's last error text, empty without a channel.
    virtual CString getLastErrorText(bool tunnelSide) = 0;
    // Bytes received and sent at the top of the tunnel side and at the bottom of its stack. 0.
    virtual int getStatistics(int64_t& receivedTop, int64_t& sentTop, int64_t& receivedBottom,
                              int64_t& sentBottom) = 0;
    // Zeroes the counters of every channel of both sides.
    virtual void resetStatistics() = 0;
    // Starts the tunnel's worker, which waits for restart: the tunnel's result (0 on success).
    virtual int open() = 0;
    // Starts a run: 0, or -1 while one is in progress; 0 and nothing else before open.
    virtual int restart() = 0;
    // Stops the worker and closes both sides: the tunnel's result.
    virtual int close() = 0;
    virtual bool isRunning() = 0;
    virtual bool isOpen() = 0;
    virtual int reserved2() = 0;
    // The host's handler for the tunnel's questions and the channels' events (not owned). 0.
    virtual int setEventHandler(IUEventHandler* handler) = 0;
    virtual int reserved3() = 0;
    // A reconnection starts (true) or has succeeded (false). Answers 1.
    virtual int notifyReconnection(bool starts) = 0;
    // The tunnel gave up reconnecting. Answers 1.
    virtual int notifyTunnelClosed() = 0;
};
