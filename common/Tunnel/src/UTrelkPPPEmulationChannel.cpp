/*
 * Presents a PPP link, carried in framed messages over an underlying transport channel, as a
 * packet channel that reads and writes bare IPv4 and IPv6 packets, optionally behind a 4-byte
 * address-family prefix. Open resets the negotiation state, allocates five fixed-size buffers and
 * runs beginConnection, which must bring the link to the Network phase before data flows. Read
 * strips the PPP header from data frames and passes control frames to ProcessControlMessage; Write
 * adds the framing and PPP headers. Outside the Network phase, Read only reads while LCP
 * terminates and Write refuses. OnPushEvent keeps the restart timer running during termination,
 * and the property methods feed settings into the negotiation and report its results.
 */
#include "UTrelkPPPEmulationChannel.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "Base64Decode.h"
#include "ChannelControl.h"
#include "HDLCCodec.h"
#include "IUErrorLog.h"
#include "PacketBatch.h"
#include "UCatch.h"
#include "UException.h"
#include "UFormatter.h"
#include "UHashTable.h"
#include "m_strings.h"

// InitNegotiation sets the phase, restart period and magic number again on each Open; both MRUs
// start at kDefaultMRU until readSettings or lcpUp change them.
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
      m_nConnectDeadline(0),
      m_nOversizeDropped(0)
{
}

// The transport is closed only if the channel is still open; the option lists built by
// InitNegotiation are freed either way.
UTrelkPPPEmulationChannel::~UTrelkPPPEmulationChannel()
{
    if (m_bOpened)
        CloseTransport();
    ReleaseOptions();
}

void UTrelkPPPEmulationChannel::allocateBuffers()
{
    // Every buffer gets kBufferSize bytes; Open checks each one for null afterwards, so this loop
    // reports no failure itself.
    for (AutoMemory* buffer : {&m_readBuffer, &m_writeBuffer, &m_controlBuffer, &m_replyBuffer, &m_requestBuffer})
        buffer->malloc(kBufferSize);
}

// Brings every negotiation value back to its start, so a reopened channel negotiates from scratch;
// options are released before they are built, so each list holds only this attempt's options.
void UTrelkPPPEmulationChannel::InitNegotiation()
{
    m_nPhase = PPP_PHASE_DEAD;
    m_nRestartPeriod = 2;
    m_nMagicNumber = 0;
    m_strLinkEndCause.Empty();
    m_strTerminateReason.Empty();
    ReleaseOptions();
    BuildLCPOptions();
    BuildIPCPOptions();
    BuildIPV6CPOptions();
}

int UTrelkPPPEmulationChannel::Open()
{
    ULOG_DETAIL("UTrelkPPPEmulationChannel::Open()", "enter");
    clearLastError();
    m_bStopRequested = false;
    // A nonzero result from UGuard closes the transport below, so a failed negotiation does not
    // leave the transport open.
    const int result = UGuard(UCATCH_SITE("UTrelkPPPEmulationChannel::Open() - EXCEPTION", "Open"), nullptr, [&] {
        if (m_iTransport == nullptr)
            UTHROW("UTrelkPPPEmulationChannel::Open()", "EXCEPTION - %s", "m_iTransport is NULL");
        // A second Open on an open channel returns 0 without negotiating again.
        if (m_bOpened)
            return 0;
        InitNegotiation();
        allocateBuffers();
        for (AutoMemory* buffer : {&m_readBuffer, &m_writeBuffer, &m_controlBuffer, &m_replyBuffer, &m_requestBuffer})
            if (buffer->m_pBuffer == nullptr)
                UTHROW("UTrelkPPPEmulationChannel::Open()", "EXCEPTION - %s", "memory allocation error");
        if (beginConnection() != 0) {
            // The first recorded cause of the link ending goes into the exception text, so the
            // caller sees why negotiation stopped.
            if (!m_strLinkEndCause.IsEmpty())
                UTHROW("UTrelkPPPEmulationChannel::Open()", "EXCEPTION - %s, %s", "beginConnection() error",
                       static_cast<const char*>(m_strLinkEndCause));
            UTHROW("UTrelkPPPEmulationChannel::Open()", "EXCEPTION - %s", "beginConnection() error");
        }
        m_bOpened = true;
        return 0;
    });
    if (result != 0)
        CloseTransport();
    return result;
}

int UTrelkPPPEmulationChannel::CloseTransport()
{
    // m_bOpened is cleared first, so from here on isWritable reports failure and OnPushEvent
    // leaves the event to the base class.
    m_bOpened = false;
    m_bStopRequested = false;
    if (m_iTransport != nullptr) {
        m_iTransport->shutdown(2);
        m_iTransport->Close();
    }
    return 0;
}

int UTrelkPPPEmulationChannel::Close()
{
    return UGuard(UCATCH_SITE("UTrelkPPPEmulationChannel::Close() - EXCEPTION", "Close"), nullptr, [&] {
        clearLastError();
        return CloseTransport();
    });
}

void UTrelkPPPEmulationChannel::requireNetworkPhase(const char* function)
{
    // Read and Write call this first; the exception carries CHANNEL_PEER_CLOSED as its code rather
    // than a generic failure.
    if (m_nPhase != PPP_PHASE_NETWORK)
        throw UException(CHANNEL_PEER_CLOSED, ulog::SourceTag(__FILE__).c_str(), function, __LINE__, "EXCEPTION - %s",
                         "Link is not network phase");
}

bool UTrelkPPPEmulationChannel::protocolOpen(uint16_t protocol)
{
    // IPv4 maps to the IPCP record and every other protocol to IPV6CP; a disabled record counts as
    // closed whatever its state.
    const PPPProtocolRecord& record = m_records[protocol == PPP_PROTOCOL_IPV4 ? kIPCP : kIPV6CP];
    return !record.m_bDisabled && record.m_nState == PPP_STATE_OPENED;
}

int UTrelkPPPEmulationChannel::Read(char* buffer, int size)
{
    return UGuard(UCATCH_SITE("UTrelkPPPEmulationChannel::Read() - EXCEPTION", "Read"), nullptr, [&]() -> int {
        // While LCP terminates, control frames are still read, so that every Terminate-Request
        // of the peer is answered; the restart timer ends the Stopping or Closing state.
        if (m_nPhase == PPP_PHASE_TERMINATE)
            CheckForTimerExpiry();
        // In the Terminate phase this check is skipped so control frames keep being read; data
        // frames are still dropped below because the phase is not Network.
        if (m_nPhase != PPP_PHASE_TERMINATE)
            requireNetworkPhase("UTrelkPPPEmulationChannel::Read()");
        auto* frame = static_cast<unsigned char*>(m_readBuffer.m_pBuffer);
        // Each transport read is taken as one whole frame of at most kBufferSize bytes; zero or a
        // negative value passes straight back to the caller.
        const int n = m_iTransport->Read(reinterpret_cast<char*>(frame), kBufferSize);
        if (n <= 0)
            return n;
        uint16_t protocol = 0;
        unsigned offset = 0;
        unsigned char compressed = 0;
        if (!GetProtocol(frame, static_cast<unsigned>(n), protocol, offset, compressed))
            return 0;  // dropped; GetProtocol said why
        if (protocol == PPP_PROTOCOL_IPV4 || protocol == PPP_PROTOCOL_IPV6) {
            if (m_nPhase != PPP_PHASE_NETWORK || !protocolOpen(protocol))
                return 0;  // its network protocol is not open: dropped (RFC 1661 3.6)
            // The packet is what follows offset and the protocol field, which takes 1 byte when
            // compressed and 2 otherwise: n = 104, offset = 2, uncompressed gives 104 - 2 - 2 =
            // 100, taken from the frame's last 100 bytes.
            const int packet = n - static_cast<int>(offset) - (compressed ? 1 : 2);
            if (packet < 0)
                UTHROW("UTrelkPPPEmulationChannel::Read()", "EXCEPTION - %s, %d", "input value is negative", packet);
            // With TUN packet info on, 4 bytes of address family come first, so a 100-byte packet
            // needs a buffer of at least 104 and Read returns 104.
            const unsigned prefix = m_bTUNPacketInfo ? 4 : 0;
            const unsigned needed = static_cast<unsigned>(packet) + prefix;
            if (size < 0 || needed > static_cast<unsigned>(size))
                UTHROW("UTrelkPPPEmulationChannel::Read()", "EXCEPTION - %s, %u", "Buffer not big enough. Needs: ",
                       needed);
            if (prefix != 0) {
                // The family word is stored most significant byte first, the order Write reads it
                // back in.
                const uint32_t family = protocol == PPP_PROTOCOL_IPV4 ? kFamilyIPv4 : kFamilyIPv6;
                buffer[0] = static_cast<char>(family >> 24);
                buffer[1] = static_cast<char>(family >> 16);
                buffer[2] = static_cast<char>(family >> 8);
                buffer[3] = static_cast<char>(family);
            }
            std::memcpy(buffer + prefix, frame + n - packet, static_cast<size_t>(packet));
            return static_cast<int>(needed);
        }
        // Control frames keep their protocol field: everything from offset on is copied to
        // m_controlBuffer, where ProcessControlMessage works on it.
        const unsigned length = static_cast<unsigned>(n) - offset;
        std::memcpy(m_controlBuffer.m_pBuffer, frame + offset, length);
        const int result = ProcessControlMessage(protocol, length);
        // A handled control frame yields 0 bytes to the caller; only a negative result is passed
        // up.
        return result < 0 ? result : 0;
    });
}

int UTrelkPPPEmulationChannel::Write(const char* buffer, int offset, int count)
{
    return UGuard(UCATCH_SITE("UTrelkPPPEmulationChannel::Write() - EXCEPTION", "Write"), nullptr, [&]() -> int {
        requireNetworkPhase("UTrelkPPPEmulationChannel::Write()");
        const int prefix = m_bTUNPacketInfo ? 4 : 0;
        // packet is the IP packet without the family prefix (count 1504 with the prefix gives
        // 1500); it is checked against the peer's MRU before anything else, so an oversize packet
        // is counted even when its prefix is malformed.
        const int packet = count - prefix;
        if (packet > m_nPeerMRU) {
            // The local side's packet, not the link, is at fault: it goes, the tunnel stays.
            dropOversizePacket(packet);
            // Returning count reports the whole packet as consumed.
            return count;
        }
        // A buffer holding only the prefix, or less, carries no packet and is ignored with 0.
        if (count <= prefix) {
            ULOG_WARNING("UTrelkPPPEmulationChannel::Write()", "a_count less than address prefix, ignore");
            return 0;
        }
        const auto* in = reinterpret_cast<const unsigned char*>(buffer + offset);
        bool ipv4;
        if (prefix != 0) {
            // Family word read most significant byte first, as Read writes it; any nonzero family
            // other than kFamilyIPv4 is sent as IPv6.
            const uint32_t family = (static_cast<uint32_t>(in[0]) << 24) | (in[1] << 16) | (in[2] << 8) | in[3];
            if (family == 0)
                UTHROW("UTrelkPPPEmulationChannel::Write()", "EXCEPTION - %s", "Failed to identify address family");
            ipv4 = family == kFamilyIPv4;
        } else {
            // Without the prefix the IP version is the high nibble of the first byte: 0x45 gives
            // 4, 0x60 gives 6.
            const int version = in[0] >> 4;
            if (version != 4 && version != 6)
                UTHROW("UTrelkPPPEmulationChannel::Write()", "EXCEPTION - %s", "Failed to identify address family");
            ipv4 = version == 4;
        }
        if (!protocolOpen(ipv4 ? PPP_PROTOCOL_IPV4 : PPP_PROTOCOL_IPV6))
            return count;  // its network protocol is closed: never sent, the rest goes on
        // The PPP header goes in first (the buffer always has room for it): its size decides
        // whether the packet fits.
        auto* frame = static_cast<unsigned char*>(m_writeBuffer.m_pBuffer);
        unsigned char* const pppFrame = frame + trelkframe::kHeaderSize;
        // ACFC and PFC, when LCP enabled them, shorten the PPP header; header is its length in
        // bytes.
        const unsigned header = WritePPPHeader(pppFrame, ipv4 ? PPP_PROTOCOL_IPV4 : PPP_PROTOCOL_IPV6,
                                               IsOptionEnabled(kLCP, LCP_OPTION_ACFC),
                                               IsOptionEnabled(kLCP, LCP_OPTION_PFC));
        const unsigned payload = header + static_cast<unsigned>(packet);
        // frameLength = kHeaderSize + header + packet; payload, without the framing header, is the
        // length writeHeader records.
        const unsigned frameLength = trelkframe::kHeaderSize + payload;
        if (frameLength > static_cast<unsigned>(kBufferSize))
            UTHROW("UTrelkPPPEmulationChannel::Write()", "EXCEPTION - %s, %u", "Write buffer is too small. Needed:",
                   frameLength);
        trelkframe::writeHeader(frame, payload);
        std::memcpy(pppFrame + header, in + prefix, static_cast<size_t>(packet));
        // The whole frame goes out in one transport Write, whose result is returned as it stands.
        return m_iTransport->Write(reinterpret_cast<const char*>(frame), 0, static_cast<int>(frameLength));
    });
}

namespace {

// Write sends any packet within m_nPeerMRU, and lcpUp caps the peer MRU at kLargestMRU, so this
// bound is what lets such a packet pass Write's buffer check.
static_assert(LCPMRUOption::kLargestMRU + PPP_HEADER_MAX_LENGTH + trelkframe::kHeaderSize <=
                  UTrelkPPPEmulationChannel::kBufferSize,
              "a packet of the largest MRU fits a frame buffer");
// A packet that a packet socket's read cut (at PacketBatch::kPacketBytes, the pump's read) is
// longer than any MRU the link uses: it is dropped and counted as one over the MRU, never sent
// cut.
static_assert(LCPMRUOption::kLargestMRU < static_cast<int>(PacketBatch::kPacketBytes) - 4,
              "a cut packet is over the MRU");

// Warning text; its fields follow in the order packet size, peer MRU, drops left unlogged.
const char kOversizeDropped[] = "Packet larger than the peer's MRU dropped (bytes, MRU, drops unlogged before it)";

}  // namespace

void UTrelkPPPEmulationChannel::dropOversizePacket(int packet)
{
    // Every drop is counted, logged or not; getProperties reports the total as
    // PPP_OVERSIZE_DROPPED.
    ++m_nOversizeDropped;
    unsigned long long leftOut = 0;
    // m_oversizeLog limits how often a drop is logged; when it admits one, leftOut carries the
    // drops skipped before it, so the log still accounts for all of them.
    if (!m_oversizeLog.admit(nowMs(), leftOut))
        return;
    ULOG_WARNING("UTrelkPPPEmulationChannel::Write()",
                 formatMessage("%1, %2, %3, %4", kOversizeDropped, packet, m_nPeerMRU, leftOut));
}

int UTrelkPPPEmulationChannel::OnPushEvent()
{
    // A closed channel leaves the event to the base class unchanged.
    if (!m_bOpened)
        return IUChannelImpl::OnPushEvent();
    // The data pump asks every turn. While LCP terminates nothing else runs the restart timer
    // when the peer falls silent after its Terminate-Request: the link would stay.
    if (m_nPhase == PPP_PHASE_TERMINATE)
        CheckForTimerExpiry();
    // Outside Network and Terminate, for example Dead once the timer ended Stopping, the tunnel is
    // told the peer closed.
    if (m_nPhase != PPP_PHASE_NETWORK && m_nPhase != PPP_PHASE_TERMINATE)
        return CHANNEL_PEER_CLOSED;  // the link ended: the tunnel reconnects
    const int below = IUChannelImpl::OnPushEvent();
    if (below < 0 || m_nPhase != PPP_PHASE_TERMINATE)
        return below;
    // Wake the pump when the next restart timer runs out.
    unsigned long long deadline = 0;
    // Earliest nonzero restart deadline over all records; 0 means no timer runs and the base
    // result stands.
    for (const PPPProtocolRecord& record : m_records)
        if (record.m_nRestartDeadline != 0 && (deadline == 0 || record.m_nRestartDeadline < deadline))
            deadline = record.m_nRestartDeadline;
    if (deadline == 0)
        return below;
    const unsigned long long now = nowMs();
    // The wait is in microseconds: a deadline 1500 ms away gives 1,500,000, one already past gives
    // 1, and the value is capped at INT_MAX.
    const unsigned long long waitUs = deadline > now ? (deadline - now) * 1000 : 1;
    const int wait = static_cast<int>(std::min<unsigned long long>(waitUs, static_cast<unsigned long long>(INT_MAX)));
    // When below is 0 the timer's wait is returned, otherwise the shorter of the two, so neither
    // the base wake-up nor the restart timer is missed.
    return below == 0 ? wait : std::min(below, wait);
}

int UTrelkPPPEmulationChannel::IOControl(int code, intptr_t arg1, intptr_t arg2)
{
    // The echo control sends one LCP Echo-Request, and only in the Network phase; otherwise it
    // reports the peer closed.
    if (code == kIOControlEcho) {
        if (m_nPhase != PPP_PHASE_NETWORK) {
            ULOG_ERROR("EXCEPTION", "Link is not network phase");
            return CHANNEL_PEER_CLOSED;
        }
        SendEchoRequest(m_records[kLCP]);
        return 0;
    }
    // The tunnel's owner stops a negotiation that may be waiting; the layers below hear it too.
    if (code == CHANNEL_IOCTL_STOP)
        RequestStop();
    // Every other code, stop included, goes to the transport; with no transport it is not handled.
    return m_iTransport != nullptr ? m_iTransport->IOControl(code, arg1, arg2) : EVENT_RESULT_NOT_HANDLED;
}

int UTrelkPPPEmulationChannel::isWritable()
{
    // Not open: failure; open but outside the Network phase: 0, so nothing is offered for writing.
    if (!m_bOpened)
        return CHANNEL_FAILED;
    if (m_nPhase != PPP_PHASE_NETWORK)
        return 0;  // the link is down: nothing more goes out
    return m_iTransport != nullptr ? m_iTransport->isWritable() : 0;
}

void UTrelkPPPEmulationChannel::readSettings(UPropertyList& properties, bool full)
{
    // An absent key takes its default in the full form and changes nothing in the update.
    static const char kAbsent[] = "\x01 absent";
    auto number = [&](const char* key, int absent, int& out) {
        const CString text = properties.getValue(key, kAbsent);
        if (std::strcmp(text, kAbsent) == 0) {
            if (full)
                out = absent;
            return;
        }
        // A present key is parsed by toInt, with the same default as its second argument.
        out = toInt(text, absent);
    };
    // Start from the current values so an update without a key keeps it: an update lacking
    // LCP_LOCAL_MRU leaves mru at m_nLocalMRU, while a full read sets kDefaultMRU.
    int ipv6cp = m_bNegotiateIPV6CP ? 1 : 0, tun = m_bTUNPacketInfo ? 1 : 0, mru = m_nLocalMRU;
    number("NegotiateIPCPv6", 0, ipv6cp);
    number("UseTUNPacketInfo", 1, tun);
    number("LCP_LOCAL_MRU", kDefaultMRU, mru);
    m_bNegotiateIPV6CP = ipv6cp != 0;
    m_bTUNPacketInfo = tun != 0;
    // A configured MRU above kLargestMRU is logged and cut to kLargestMRU.
    if (mru > LCPMRUOption::kLargestMRU)
        ULOG_WARNING("UTrelkPPPEmulationChannel::setProperties()",
                     formatMessage("%1, %2, %3", "LCP_LOCAL_MRU larger than the frame reader takes (set, used)", mru,
                                   LCPMRUOption::kLargestMRU));
    m_nLocalMRU = static_cast<int16_t>(std::min(mru, LCPMRUOption::kLargestMRU));
    // Read in both forms; an empty or missing value leaves the interface identifier as it was.
    SetInterfaceIdentifier(properties.getValue("IPCPV6_IFACEID", ""));
}

int UTrelkPPPEmulationChannel::setProperties(UPropertyList& properties)
{
    // The full form: every setting takes its value or default, then the transport gets the same
    // list.
    readSettings(properties, true);
    return m_iTransport != nullptr ? m_iTransport->setProperties(properties) : CHANNEL_FAILED;
}

int UTrelkPPPEmulationChannel::setProperties(UPropertyList& properties, bool full)
{
    // A full update goes through the one-argument form, so both full paths behave the same.
    if (full)
        return setProperties(properties);
    readSettings(properties, false);
    return m_iTransport != nullptr ? m_iTransport->setProperties(properties, false) : CHANNEL_FAILED;
}

int UTrelkPPPEmulationChannel::getProperties(UPropertyList& properties)
{
    // The transport's properties go in first and this channel's are set after them; the
    // transport's result is returned.
    const int result = m_iTransport != nullptr ? m_iTransport->getProperties(properties) : 0;
    CString number;
    // An address is empty while its protocol is not Opened, since forgetAddresses clears it on
    // leaving Opened.
    properties.setProperty("X-PPP-client-IPv4", m_strClientIPv4);
    properties.setProperty("X-PPP-server-IPv4", m_strServerIPv4);
    properties.setProperty("X-PPP-client-IPv6-LL", m_strClientIPv6LL);
    properties.setProperty("X-PPP-server-IPv6-LL", m_strServerIPv6LL);
    number.Format("%d", m_nPeerMRU);
    properties.setProperty("LCP_PEERMRU", number);
    number.Format("%d", m_nLocalMRU);
    properties.setProperty("LCP_LOCAL_MRU", number);
    number.Format("%d", m_bNegotiateIPV6CP ? 1 : 0);
    properties.setProperty("NegotiateIPCPv6", number);
    number.Format("%llu", m_nOversizeDropped);
    properties.setProperty("PPP_OVERSIZE_DROPPED", number);
    return result;
}

int UTrelkPPPEmulationChannel::getStatistics(int64_t& bytesReceived, int64_t& bytesSent)
{
    // Byte counts come from the transport's statistics.
    return getTransportStatistics(bytesReceived, bytesSent);
}

void UTrelkPPPEmulationChannel::SetInterfaceIdentifier(const char* text)
{
    // Null or empty text leaves the identifier unchanged.
    if (text == nullptr || *text == '\0')
        return;
    CArray<unsigned char, unsigned char> bytes;
    Base64Decode(text, bytes);
    // Only a decode that yields at least one byte replaces m_interfaceId; otherwise the old
    // identifier stays.
    if (bytes.GetSize() > 0)
        m_interfaceId = AutoMemory(bytes.GetData(), static_cast<unsigned>(bytes.GetSize()));
}
