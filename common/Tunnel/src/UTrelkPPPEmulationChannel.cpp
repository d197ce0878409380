#include "UTrelkPPPEmulationChannel.h"

#include "IUErrorLog.h"
#include "UCatch.h"
#include "UException.h"

UTrelkPPPEmulationChannel::UTrelkPPPEmulationChannel(IUChannel* transport)
    : IUChannelImpl(transport),
      m_bStopRequested(false),
      m_bNegotiateIPV6CP(false),
      m_bTUNPacketInfo(true),
      m_nReplyLength(0),
      m_nPhase(0),
      m_nRestartPeriod(2),
      m_nMagicNumber(0),
      m_nPeerMRU(kDefaultMRU),
      m_nLocalMRU(kDefaultMRU),
      m_pMRUOption(nullptr),
      m_nConnectDeadline(0)
{
}

UTrelkPPPEmulationChannel::~UTrelkPPPEmulationChannel()
{
    ReleaseOptions();
}

void UTrelkPPPEmulationChannel::allocateBuffers()
{
    for (AutoMemory* buffer : {&m_readBuffer, &m_writeBuffer, &m_controlBuffer, &m_replyBuffer, &m_requestBuffer})
        buffer->malloc(kBufferSize);
}
