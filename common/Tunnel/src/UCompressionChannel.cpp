#include "UCompressionChannel.h"

#include "UCatch.h"
#include "UException.h"
#include "UHashTable.h"

UCompressionChannel::UCompressionChannel(IUChannel* transport)
    : IUChannelImpl(transport), m_pInitialTransport(transport), m_pCodec(nullptr)
{
}

UCompressionChannel::~UCompressionChannel() { delete m_pCodec; }

int UCompressionChannel::getType() { return CHANNEL_TYPE_COMPRESSION; }

int UCompressionChannel::Open()
{
    return UGuard(UCATCH_SITE("UCompressionChannel::Open() - EXCEPTION", "Open"), nullptr, [&]() {
        if (m_iTransport == nullptr)
            UTHROW("UCompressionChannel::Open()", "EXCEPTION - %s", "m_iTransport is NULL");
        if (isOpened())
            return 0;
        const int opened = m_iTransport->Open();
        m_bOpened = opened == 0;
        if (opened != 0)
            return opened;
        UPropertyList properties;
        return m_iTransport->getProperties(properties);
    });
}

int UCompressionChannel::Close()
{
    return UGuard(UCATCH_SITE("UCompressionChannel::Close() - EXCEPTION", "Close"), nullptr, [&]() {
        m_bOpened = false;
        if (m_iTransport != nullptr)
            m_iTransport->Close();
        // A stop from the owner's thread reads m_iTransport (IOControl forwards through it)
        // while the worker closes. The stacks as built never change this layer's transport, so
        // the store below never runs and that read races nothing; after a setTransport it does
        // run, unsynchronised, and still races such a stop.
        if (m_iTransport != m_pInitialTransport)
            m_iTransport = m_pInitialTransport;
        return 0;
    });
}
