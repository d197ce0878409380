// The owner of a tunnel (UTunnel): it hands the tunnel its two channels, and the tunnel tells
// it about reconnections and when it has given up. Only the operations the tunnel calls are
// listed here.
#pragma once

#include "String.h"
#include "UObject.h"

class IUTie : public UObject
{
public:
    ~IUTie() override = default;

    // The tie's name in log lines.
    virtual CString getId() = 0;
    // A reconnection starts (true) or has succeeded (false). Answers 1.
    virtual int notifyReconnection(bool starts) = 0;
    // The tunnel gave up reconnecting. Answers 1.
    virtual int notifyTunnelClosed() = 0;
};
