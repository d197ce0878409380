/*
 * Base channel layer that forwards most calls to an optional underlying transport channel while
 * keeping its own opened flag, last error and byte counters. With no transport attached, each call
 * returns a fixed default instead of forwarding. While suspended, Open and Close leave m_bOpened
 * unchanged and Open keeps the last error, but a failed Write clears m_bOpened anyway. Error
 * queries report this layer's own error before the transport's, and setEventHandler and setOwner
 * pass their value down the chain.
 */
#include "interfaces.h"

#include "IUErrorLog.h"
#include "USocket.h"

// The event handler starts as the global handler and can be replaced with setEventHandler.
IUChannelImpl::IUChannelImpl(IUChannel* transport)
    : m_pEventHandler(g_pEventHandler),
      m_iTransport(transport),
      m_pOwner(nullptr),
      m_bOpened(false),
      m_bSuspended(false),
      m_nBytesReceived(0),
      m_nBytesSent(0)
{
    clearLastError();
}

IUChannelImpl::~IUChannelImpl()
{
    m_pEventHandler = nullptr;
    m_iTransport = nullptr;
}

void IUChannelImpl::setLastError(int code, const char* text)
{
    m_iLastError = code;
    m_strLastError = text;
}

void IUChannelImpl::clearLastError()
{
    setLastError(0, "");
}

// A transport that is already open is not opened again and counts as CHANNEL_OK.
int IUChannelImpl::Open()
{
    int result = CHANNEL_FAILED;
    if (m_iTransport != nullptr)
        result = m_iTransport->isOpened() ? CHANNEL_OK : m_iTransport->Open();
    // When not suspended, the last error is cleared on success and failure alike, and the channel
    // is marked open only for a non-negative result.
    if (!m_bSuspended) {
        clearLastError();
        if (result >= 0)
            m_bOpened = true;
    }
    return result;
}

int IUChannelImpl::Close()
{
    const int result = m_iTransport != nullptr ? m_iTransport->Close() : CHANNEL_FAILED;
    if (!m_bSuspended)
        m_bOpened = false;
    return result;
}

bool IUChannelImpl::isOpened()
{
    return m_bOpened;
}

// Bytes are counted only when they were copied into a caller buffer, so discarding reads with a
// null buffer are not counted.
int IUChannelImpl::Read(char* buffer, int size)
{
    if (m_iTransport == nullptr)
        return CHANNEL_FAILED;
    const int result = m_iTransport->Read(buffer, size);
    if (result > 0 && buffer != nullptr)
        m_nBytesReceived += result;
    return result;
}

// A missing transport also counts as a failed write and closes the channel.
int IUChannelImpl::Write(const char* buffer, int offset, int length)
{
    int result = CHANNEL_FAILED;
    if (m_iTransport != nullptr) {
        result = m_iTransport->Write(buffer, offset, length);
        if (result >= 0) {
            m_nBytesSent += result;
            return result;
        }
    }
    // A layer that cannot pass bytes down is of no further use; the suspended flag does
    // not protect it.
    m_bOpened = false;
    ULOG_WARNING("IUChannelImpl::Write()", "write to transport failed, mark the channel as closed");
    return result;
}

int IUChannelImpl::IOControl(int code, intptr_t arg1, intptr_t arg2)
{
    return m_iTransport != nullptr ? m_iTransport->IOControl(code, arg1, arg2) : EVENT_RESULT_NOT_HANDLED;
}

int IUChannelImpl::setSuspended(bool suspended)
{
    m_bSuspended = suspended;
    return CHANNEL_OK;
}

int IUChannelImpl::shutdown(int how)
{
    return m_iTransport != nullptr ? m_iTransport->shutdown(how) : CHANNEL_OK;
}

// A closed channel returns CHANNEL_FAILED without asking the transport.
int IUChannelImpl::isAvailable(int timeoutMs)
{
    if (!isOpened()) {
        ULOG_DETAIL("IUChannelImpl::isAvailable()", "is not open");
        return CHANNEL_FAILED;
    }
    return m_iTransport != nullptr ? m_iTransport->isAvailable(timeoutMs) : CHANNEL_NOTHING_YET;
}

int IUChannelImpl::isWritable()
{
    if (!isOpened())
        return CHANNEL_FAILED;
    return m_iTransport != nullptr ? m_iTransport->isWritable() : CHANNEL_NOTHING_YET;
}

int IUChannelImpl::getLastErrorCode()
{
    if (hasOwnError())
        return m_iLastError;
    return m_iTransport != nullptr ? m_iTransport->getLastErrorCode() : 0;
}

CString IUChannelImpl::getLastErrorText()
{
    // An own error with empty text falls back to the system text for its code.
    if (hasOwnError())
        return m_strLastError.IsEmpty() ? SGetErrorText(static_cast<unsigned int>(m_iLastError)) : m_strLastError;
    return m_iTransport != nullptr ? m_iTransport->getLastErrorText() : CString();
}

int IUChannelImpl::setProperties(UPropertyList& properties)
{
    return m_iTransport != nullptr ? m_iTransport->setProperties(properties) : 0;
}

int IUChannelImpl::getProperties(UPropertyList& properties)
{
    return m_iTransport != nullptr ? m_iTransport->getProperties(properties) : 0;
}

int IUChannelImpl::getStatistics(int64_t& bytesReceived, int64_t& bytesSent)
{
    bytesReceived = m_nBytesReceived;
    bytesSent = m_nBytesSent;
    return 0;
}

// Reports the transport's counters, which are kept apart from this layer's own.
int IUChannelImpl::getTransportStatistics(int64_t& bytesReceived, int64_t& bytesSent)
{
    if (m_iTransport == nullptr) {
        bytesReceived = 0;
        bytesSent = 0;
        return 0;
    }
    return m_iTransport->getStatistics(bytesReceived, bytesSent);
}

void IUChannelImpl::resetStatistics()
{
    m_nBytesReceived = 0;
    m_nBytesSent = 0;
}

int64_t IUChannelImpl::getBufferedBytes()
{
    return m_iTransport != nullptr ? m_iTransport->getBufferedBytes() : 0;
}

void IUChannelImpl::attachIOContext(void*) {}

// The handler is stored here and passed down to every transport layer below.
int IUChannelImpl::setEventHandler(IUEventHandler* handler)
{
    m_pEventHandler = handler;
    return m_iTransport != nullptr ? m_iTransport->setEventHandler(handler) : 0;
}

int IUChannelImpl::getReadHandle()
{
    return m_iTransport != nullptr ? m_iTransport->getReadHandle() : -1;
}

int IUChannelImpl::getWriteHandle()
{
    return m_iTransport != nullptr ? m_iTransport->getWriteHandle() : -1;
}

int IUChannelImpl::getOverlappedIO()
{
    return m_iTransport != nullptr ? m_iTransport->getOverlappedIO() : 0;
}

int IUChannelImpl::reservedQuery()
{
    return m_iTransport != nullptr ? m_iTransport->reservedQuery() : 0;
}

// With a transport attached, the transport's return value is passed back rather than this layer's
// previous owner.
IUChannel* IUChannelImpl::setOwner(IUChannel* owner)
{
    IUChannel* previous = m_pOwner;
    m_pOwner = owner;
    return m_iTransport != nullptr ? m_iTransport->setOwner(owner) : previous;
}

IUChannel* IUChannelImpl::getOwner()
{
    return m_pOwner;
}

void IUChannelImpl::setTransport(IUChannel* transport)
{
    m_iTransport = transport;
}

IUChannel* IUChannelImpl::getTransport()
{
    return m_iTransport;
}

// With full set, the call goes to this layer's own setProperties; otherwise this layer is skipped
// and the call passes down with full still false.
int IUChannelImpl::setProperties(UPropertyList& properties, bool full)
{
    if (full)
        return setProperties(properties);
    return m_iTransport != nullptr ? m_iTransport->setProperties(properties, false) : 0;
}

// Disconnect is the same as Close, including the suspended-flag behaviour.
int IUChannelImpl::Disconnect()
{
    return Close();
}

int IUChannelImpl::OnPushEvent()
{
    return m_iTransport != nullptr ? m_iTransport->OnPushEvent() : 0;
}
