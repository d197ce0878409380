// The compression layer of a stack. It holds no codec: bytes pass through unchanged both ways
// (the forwarding base counts them). Open also asks the stack below for its properties; Close
// puts back the transport the layer was built on, whatever setTransport installed since.
#pragma once

#include "interfaces.h"

class UCompressionChannel : public IUChannelImpl
{
public:
    // `transport` (not owned) is both the transport and the one Close restores.
    explicit UCompressionChannel(IUChannel* transport);
    // Deletes the codec, if any; leaves the transports alone.
    ~UCompressionChannel() override;

    int getType() override;
    // 0 when already open (the transport is not called). Otherwise the transport's Open: a
    // non-zero result is answered as it is and the layer stays closed; after 0 the layer is
    // open and answers what the transport's getProperties answers. -1 without a transport.
    int Open() override;
    // Closes the current transport (its result ignored), restores the initial one: 0.
    int Close() override;

private:
    IUChannel* m_pInitialTransport;
    UObject* m_pCodec;  // nothing installs one
};
