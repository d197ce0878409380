/*
 * Handles the PPP control messages of LCP and the other negotiated protocols. ReadControlMessage
 * reads waiting frames into the control buffer through XCPRead and passes each one to
 * ProcessControlMessage. ProcessControlMessage routes the frame by protocol to its record's
 * NegotiateData or answers it with a Protocol-Reject. NegotiateData checks the code, identifier
 * and length header and turns each code into a SendEvent on the record. The Send methods build
 * outgoing messages: new requests in the request buffer, and replies in the reply buffer. Replies
 * that echo a received message read it back from the control buffer, so that message must stay
 * there until they are written.
 */
#include "UTrelkPPPEmulationChannel.h"

#include <algorithm>
#include <cstring>

#include "HDLCCodec.h"
#include "IUErrorLog.h"
#include "PPPOptionList.h"
#include "UCatch.h"
#include "UException.h"
#include "UFormatter.h"
#include "ULogEscape.h"
#include "m_type_conversion.h"

namespace {

// Each outgoing control message starts with these eight bytes, so its data goes at out + 8 and its
// length field counts everything past the first four.
constexpr int kHeader = 8;  // FF 03, protocol, code, identifier, length
constexpr int kProtocolRejectHeader = kHeader + 2;  // and the rejected protocol

// Frames of these protocols are dropped rather than rejected when no enabled record claims them.
bool isDataProtocol(uint16_t protocol)
{
    return protocol == PPP_PROTOCOL_IPV4 || protocol == PPP_PROTOCOL_IPV6;
}

}  // namespace

int UTrelkPPPEmulationChannel::ReadControlMessage()
{
    return UGuard(UCATCH_SITE("UTrelkPPPEmulationChannel::ReadControlMessage() - EXCEPTION", "ReadControlMessage"),
                  nullptr, [&] {
        auto* message = static_cast<unsigned char*>(m_controlBuffer.m_pBuffer);
        // Keeps reading while negotiation is still running, so a burst from the peer is handled in
        // one call. It returns the last frame's result once negotiation is done or a link end
        // cause is set, and 0 when it stops for any other reason.
        for (bool first = true;; first = false) {
            // A peer that never pauses must not hold the negotiation past its limit or a stop.
            if (m_bStopRequested || connectLimitPassed())
                return 0;
            // The caller saw the first frame waiting; past it, a read with nothing waiting
            // would block in the transport up to its receive time-out, and the restart timer
            // and a stop would wait as long.
            if (!first && waitForData(0) <= 0)
                return 0;
            uint16_t protocol = 0;
            // The frame lands in the control buffer with its protocol field first, where
            // SendConfigAck and receivedIdentifier later read it back.
            const int n = XCPRead(message, static_cast<unsigned>(kBufferSize), &protocol);
            if (n < 0)
                UTHROW("UTrelkPPPEmulationChannel::ReadControlMessage()", "EXCEPTION - %s", "XCPRead fatal error");
            if (n == 0)
                return 0;
            const int result = ProcessControlMessage(protocol, static_cast<unsigned>(n));
            if (negotiationDone() || !m_strLinkEndCause.IsEmpty())
                return result;
        }
    });
}

int UTrelkPPPEmulationChannel::ProcessControlMessage(uint16_t protocol, unsigned length)
{
    return UGuard(UCATCH_SITE("UTrelkPPPEmulationChannel::ProcessControlMessage() - EXCEPTION", "ProcessControlMessage"),
                  nullptr, [&]() -> int {
        auto* message = static_cast<unsigned char*>(m_controlBuffer.m_pBuffer);
        // Only named records are matched; a disabled one, such as a protocol the peer rejected,
        // falls through and is handled as unknown.
        for (PPPProtocolRecord& record : m_records) {
            if (record.m_nProtocol == protocol && record.m_pszName != nullptr) {
                if (!record.m_bDisabled)
                    return NegotiateData(record, message, length);
                break;
            }
        }
        CString hexProtocol;
        hexProtocol.Format("0x%04x", protocol);
        ULOG_DETAIL("UTrelkPPPEmulationChannel::ProcessControlMessage()",
                    formatMessage("%1, %2", "Unknown protocol", hexProtocol));
        if (isDataProtocol(protocol)) {
            // Never rejected: a conforming gateway would stop sending that protocol for good.
            ULOG_DETAIL("UTrelkPPPEmulationChannel::ProcessControlMessage()",
                        "data frame before the network phase - dropped");
            return 0;
        }
        // Outside the LCP Opened state the frame is dropped without any reply.
        if (m_records[kLCP].m_nState != PPP_STATE_OPENED)
            return 0;
        ULOG_DETAIL("UTrelkPPPEmulationChannel::ProcessControlMessage()", "Sending Protocol-Reject");
        // The rejected information is cut to fit the peer's MRU (RFC 1661 section 5.7) and
        // the reply buffer; the rejected protocol always takes two bytes.
        const unsigned field = (message[0] & 1) != 0 ? 1 : 2;
        // The protocol field is left out of the information copied back.
        const unsigned information = length > field ? length - field : 0;
        // A peer MRU of zero or less means none was learned, and the default MRU is used.
        const int mru = m_nPeerMRU > 0 ? m_nPeerMRU : kDefaultMRU;
        // Code, identifier, length and the rejected protocol take 6 bytes of the MRU; e.g. MRU
        // 1500 and 2000 bytes of information keep 1494, total 1504, and a length field of 1500.
        const unsigned byMRU = mru > 6 ? static_cast<unsigned>(mru - 6) : 0;
        const unsigned byBuffer = static_cast<unsigned>(kBufferSize - trelkframe::kHeaderSize - kProtocolRejectHeader);
        const unsigned kept = std::min({information, byMRU, byBuffer});
        const unsigned total = kProtocolRejectHeader + kept;
        unsigned char* out = static_cast<unsigned char*>(m_replyBuffer.m_pBuffer);
        PPPProtocolRecord& lcp = m_records[kLCP];
        // Each Protocol-Reject takes a fresh LCP identifier.
        ++lcp.m_nIdentifier;
        WriteControlHeader(out, PPP_PROTOCOL_LCP, PPP_CODE_PROTOCOL_REJECT, lcp.m_nIdentifier, UINT32ToUINT16(total - 4));
        out[8] = static_cast<unsigned char>(protocol >> 8);
        out[9] = static_cast<unsigned char>(protocol & 0xFF);
        std::memcpy(out + kProtocolRejectHeader, message + field, kept);
        return XCPWrite(out, 0, total);
    });
}

int UTrelkPPPEmulationChannel::NegotiateData(PPPProtocolRecord& record, const unsigned char* message, unsigned length)
{
    return UGuard(UCATCH_SITE("UTrelkPPPEmulationChannel::NegotiateData() - EXCEPTION", "NegotiateData"), nullptr,
                  [&]() -> int {
        if (length < 4)
            UTHROW("UTrelkPPPEmulationChannel::NegotiateData()", "EXCEPTION - %s", "Malformed negotiotion msg");
        // The message starts with its protocol field, one byte when compressed (odd first byte)
        // and two otherwise; code, identifier and length follow it.
        const unsigned field = (message[0] & 1) != 0 ? 1 : 2;
        const unsigned available = length - field;
        if (available < 4)
            UTHROW("UTrelkPPPEmulationChannel::NegotiateData()", "EXCEPTION - %s",
                   "Malformed negotiotion msg.  Missing Code, ID, Length.");
        const unsigned char* header = message + field;
        const uint8_t code = header[0];
        const uint8_t identifier = header[1];
        const unsigned declared = (static_cast<unsigned>(header[2]) << 8) | header[3];
        // The declared length counts code, identifier, length and data; more than arrived means a
        // cut frame, and less means trailing padding, which is ignored.
        if (declared > available)
            UTHROW("UTrelkPPPEmulationChannel::NegotiateData()", "EXCEPTION - %s",
                   formatMessage("Truncated negotiation message; %1 > %2.", declared, available).str());
        if (declared < 4) {
            ULOG_WARNING("UTrelkPPPEmulationChannel::NegotiateData()",
                         formatMessage("%1, %2", "Malformed negotiation message length", declared));
            return 0;  // no event, nothing sent
        }
        if (declared < available)
            ULOG_WARNING("UTrelkPPPEmulationChannel::NegotiateData()",
                         formatMessage("Trimmed negotiation message; %1 < %2.", declared, available));
        const unsigned char* data = header + 4;
        const int dataLength = static_cast<int>(declared) - 4;
        switch (code) {
        case PPP_CODE_CONFIGURE_REQUEST: {
            // A verdict other than Ack, Nak or Reject raises no event and sends nothing.
            const int verdict = ValidateRequest(record, identifier, data, dataLength);
            if (verdict == PPP_VERDICT_ACK)
                return SendEvent(&record, PPP_EVENT_RCR_PLUS);
            if (verdict == PPP_VERDICT_NAK || verdict == PPP_VERDICT_REJECT)
                return SendEvent(&record, PPP_EVENT_RCR_MINUS);
            return 0;
        }
        case PPP_CODE_CONFIGURE_ACK:
        case PPP_CODE_CONFIGURE_NAK:
        case PPP_CODE_CONFIGURE_REJECT: {
            // A reply must carry the identifier of the last Configure-Request sent, which
            // SendConfigRequest raises each time; a stale or stray reply is dropped before it is
            // counted.
            if (identifier != record.m_nIdentifier) {
                ULOG_WARNING("UTrelkPPPEmulationChannel::NegotiateData()",
                             formatMessage("%1, %2, %3",
                                           code == PPP_CODE_CONFIGURE_ACK
                                               ? "Configure-Ack ID does not match previous Configure-Req"
                                               : "Configure-Nak/Rej ID does not match previous Configure-Req",
                                           identifier, record.m_nIdentifier));
                return 0;
            }
            if (code == PPP_CODE_CONFIGURE_REJECT && !isValidReject(record, data, dataLength)) {
                ULOG_WARNING("UTrelkPPPEmulationChannel::NegotiateData()",
                             formatMessage("%1: %2", record.m_pszName,
                                           "Configure-Reject of options the request did not hold - dropped"));
                return 0;
            }
            // Only Naks and Rejects count, and the count is raised before the test, so with a
            // limit of 5 the sixth one ends negotiation.
            if (code != PPP_CODE_CONFIGURE_ACK && ++record.m_nFailuresReceived > kMaxConfigureFailures)
                return failNegotiation(record, formatMessage("more than %1 Configure-Nak/Reject received",
                                                             kMaxConfigureFailures)
                                                   .str());
            const int answer = ProcessRCX(record, code, data, dataLength);
            if (answer < 0) {
                ULOG_WARNING("UTrelkPPPEmulationChannel::NegotiateData()",
                             formatMessage("%1, %2",
                                           code == PPP_CODE_CONFIGURE_ACK ? "Failed to process Configure-Ack"
                                                                          : "Failed to process",
                                           PPPCodeName(code)));
                return answer;
            }
            // Nak and Reject raise the same RCN event, after ProcessRCX has taken in their
            // options.
            return SendEvent(&record, code == PPP_CODE_CONFIGURE_ACK ? PPP_EVENT_RCA : PPP_EVENT_RCN);
        }
        case PPP_CODE_TERMINATE_REQUEST: {
            const std::string reason = SEscapeForLog(reinterpret_cast<const char*>(data), static_cast<size_t>(dataLength));
            ULOG_WARNING("UTrelkPPPEmulationChannel::NegotiateData()",
                         formatMessage("%1, %2, %3", "Received Term-Req", record.m_pszName, reason));
            // A network record's Terminate-Request notes no link end cause, so the link goes on;
            // any other record's ends the link and the reading loop in ReadControlMessage.
            if (!isNetworkRecord(record))
                noteLinkEnd(formatMessage("the peer ended the link: %1", reason).str());
            return SendEvent(&record, PPP_EVENT_RTR);
        }
        case PPP_CODE_TERMINATE_ACK:
            ULOG_WARNING("UTrelkPPPEmulationChannel::NegotiateData()", "************** RECEIVED Term-Ack **************");
            // Matched against the identifier of the last Terminate-Request, which
            // SendTerminateRequest raises.
            if (identifier != record.m_nIdentifier) {
                ULOG_WARNING("UTrelkPPPEmulationChannel::NegotiateData()",
                             formatMessage("%1, %2, %3", "Term-Ack ID does not match previous Term-Req", identifier,
                                           record.m_nIdentifier));
                return 0;
            }
            return SendEvent(&record, PPP_EVENT_RTA);
        case PPP_CODE_CODE_REJECT:
            ULOG_WARNING("UTrelkPPPEmulationChannel::NegotiateData()",
                         "************** RECEIVED Code-Reject **************");
            // Each Code-Reject is handled as the RXJ- event, whatever code it names.
            return SendEvent(&record, PPP_EVENT_RXJ_MINUS);
        case PPP_CODE_PROTOCOL_REJECT: {
            const uint16_t rejected =
                dataLength >= 2 ? static_cast<uint16_t>((data[0] << 8) | data[1]) : static_cast<uint16_t>(0);
            CString hexProtocol;
            hexProtocol.Format("0x%x", rejected);
            ULOG_WARNING("UTrelkPPPEmulationChannel::NegotiateData()",
                         formatMessage("%1, %2", "************** RECEIVED Protocol-Reject **************", hexProtocol));
            // A rejected LCP is the RXJ- case. Any other protocol is an RXJ+ on the receiving
            // record, and each record of that protocol loses its addresses, is reset and is
            // disabled, so ProcessControlMessage treats its later frames as unknown.
            if (rejected == PPP_PROTOCOL_LCP)
                return SendEvent(&record, PPP_EVENT_RXJ_MINUS);
            const int result = SendEvent(&record, PPP_EVENT_RXJ_PLUS);
            for (PPPProtocolRecord& other : m_records) {
                if (other.m_nProtocol == rejected && other.m_pszName != nullptr) {
                    ULOG_DETAIL("UTrelkPPPEmulationChannel::NegotiateData()",
                                formatMessage("%1 down", other.m_pszName));
                    forgetAddresses(other);
                    other.resetEngine();
                    other.m_bDisabled = true;
                }
            }
            // The rejected protocol is closed as a Terminate-Request would close it: the others
            // go on, and with none left the link ends rather than look up and carry nothing.
            const int closed = closeLinkWithoutNetwork();
            // An error from the event takes precedence over the close result.
            return result < 0 ? result : closed;
        }
        case PPP_CODE_ECHO_REQUEST:
        case PPP_CODE_DISCARD_REQUEST:
            return SendEvent(&record, PPP_EVENT_RXR);
        case PPP_CODE_ECHO_REPLY:
            // An Echo-Reply raises no event; a mismatched identifier is only logged.
            if (identifier != record.m_nIdentifier)
                ULOG_WARNING("UTrelkPPPEmulationChannel::NegotiateData()",
                             formatMessage("%1, %2, %3", "Echo-Reply ID does not match previous Echo-Req", identifier,
                                           record.m_nIdentifier));
            return 0;
        default:
            ULOG_WARNING("UTrelkPPPEmulationChannel::NegotiateData()",
                         formatMessage("%1, %2", "************** RECEIVED Unknown Code **************", code));
            return 0;
        }
    });
}

int UTrelkPPPEmulationChannel::SendConfigRequest(PPPProtocolRecord& record)
{
    return UGuard(UCATCH_SITE("UTrelkPPPEmulationChannel::SendConfigRequest() - EXCEPTION", "SendConfigRequest"),
                  nullptr, [&] {
        // Built apart from the reply buffer, which may hold a Nak or Reject still to be sent.
        auto* out = static_cast<unsigned char*>(m_requestBuffer.m_pBuffer);
        // The new identifier is the one NegotiateData requires on the Ack, Nak or Reject that
        // answers this request.
        ++record.m_nIdentifier;
        unsigned position = kHeader;
        // Rebuilt for each request so it marks just the option types this request carries.
        record.m_requested.reset();
        for (int i = 0; i < record.m_options.GetSize(); ++i) {
            XCP_OPTION* option = record.m_options[i];
            if (option == nullptr)
                UTHROW("UTrelkPPPEmulationChannel::SendConfigRequest()", "EXCEPTION - %s", "NULL option");
            // Options the peer rejected are not asked for again.
            if (option->m_bRejected)
                continue;
            // An option whose local value equals its default is left out unless it must always be
            // requested.
            if (!option->m_bAlwaysRequest) {
                const AutoMemory& d = option->m_defaultValue;
                const AutoMemory& l = option->m_localValue;
                if (d.m_pBuffer != nullptr && l.m_pBuffer != nullptr && d.m_nSize == l.m_nSize &&
                    std::memcmp(d.m_pBuffer, l.m_pBuffer, d.m_nSize) == 0)
                    continue;
            }
            // Options follow the 8-byte header in the room left in the buffer; a negative count
            // aborts the request with an exception.
            const int n = AddRequestOption(*option, out + position, static_cast<unsigned>(kBufferSize) - position);
            if (n < 0)
                UTHROW("UTrelkPPPEmulationChannel::SendConfigRequest()", "EXCEPTION - %s", "NULL option");
            position += static_cast<unsigned>(n);
            record.m_requested.set(option->m_nType & 0xFF);
        }
        // Example: options of 6 and 4 bytes leave position at 18 and give a length of 14.
        WriteControlHeader(out, record.m_nProtocol, PPP_CODE_CONFIGURE_REQUEST, record.m_nIdentifier,
                    UINT32ToUINT16(position - 4));
        return XCPWrite(out, 0, position);
    });
}

int UTrelkPPPEmulationChannel::SendConfigAck(PPPProtocolRecord& record)
{
    return UGuard(UCATCH_SITE("UTrelkPPPEmulationChannel::SendConfigAck() - EXCEPTION", "SendConfigAck"), nullptr, [&] {
        // This is the Configure-Request still held in the control buffer, the one NegotiateData
        // has just handled.
        const auto* request = static_cast<const unsigned char*>(m_controlBuffer.m_pBuffer);
        const unsigned field = (request[0] & 1) != 0 ? 1 : 2;
        const unsigned char* header = request + field;
        const unsigned declared = (static_cast<unsigned>(header[2]) << 8) | header[3];
        const unsigned optionBytes = declared >= 4 ? declared - 4 : 0;
        // Remote values go back to their defaults first, so an option missing from this request
        // does not keep a value from an earlier one.
        for (int i = 0; i < record.m_options.GetSize(); ++i)
            record.m_options[i]->m_remoteValue = record.m_options[i]->m_defaultValue;
        const unsigned char* options = header + 4;
        // Only a well-formed request without a repeated option is found acceptable.
        WalkPPPOptions(options, optionBytes, [&](unsigned type, unsigned length, const unsigned char* value) {
            for (int i = 0; i < record.m_options.GetSize(); ++i) {
                if (record.m_options[i]->m_nType == type) {
                    // The value excludes the option's type and length bytes, hence length minus 2.
                    record.m_options[i]->SetRemoteValue(value, length - 2u);
                    break;
                }
            }
        });
        auto* out = static_cast<unsigned char*>(m_replyBuffer.m_pBuffer);
        // The Ack carries the request's own identifier and its options byte for byte.
        WriteControlHeader(out, record.m_nProtocol, PPP_CODE_CONFIGURE_ACK, header[1], static_cast<uint16_t>(optionBytes + 4));
        std::memcpy(out + kHeader, options, optionBytes);
        return XCPWrite(out, 0, kHeader + optionBytes);
    });
}

int UTrelkPPPEmulationChannel::SendTerminateAck(PPPProtocolRecord& record)
{
    return UGuard(UCATCH_SITE("UTrelkPPPEmulationChannel::SendTerminateAck() - EXCEPTION", "SendTerminateAck"),
                  nullptr, [&] {
        auto* out = static_cast<unsigned char*>(m_replyBuffer.m_pBuffer);
        // The identifier is echoed from the Terminate-Request in the control buffer; there is no
        // data, so the length is 4 and 8 bytes go out.
        WriteControlHeader(out, record.m_nProtocol, PPP_CODE_TERMINATE_ACK, receivedIdentifier(), 4);
        const int written = XCPWrite(out, 0, kHeader);
        // A successful write gives 0 rather than the byte count.
        return written < 0 ? written : 0;
    });
}

int UTrelkPPPEmulationChannel::SendTerminateRequest(PPPProtocolRecord& record)
{
    return UGuard(UCATCH_SITE("UTrelkPPPEmulationChannel::SendTerminateRequest() - EXCEPTION", "SendTerminateRequest"),
                  nullptr, [&] {
        ULOG_WARNING("UTrelkPPPEmulationChannel::SendTerminateRequest()",
                     formatMessage("%1, %2", "Send Terminate-Req", record.m_pszName));
        auto* out = static_cast<unsigned char*>(m_requestBuffer.m_pBuffer);
        // The reason text is cut to 200 bytes; an empty reason sends a bare 8-byte request.
        const unsigned reason = std::min(static_cast<unsigned>(m_strTerminateReason.GetLength()), 200u);
        // The Terminate-Ack must echo this identifier for NegotiateData to accept it.
        ++record.m_nIdentifier;
        WriteControlHeader(out, record.m_nProtocol, PPP_CODE_TERMINATE_REQUEST, record.m_nIdentifier,
                           static_cast<uint16_t>(4 + reason));
        std::memcpy(out + kHeader, static_cast<const char*>(m_strTerminateReason), reason);
        const int written = XCPWrite(out, 0, kHeader + reason);
        return written < 0 ? written : 0;
    });
}

int UTrelkPPPEmulationChannel::sendEcho(PPPProtocolRecord& record, uint8_t code, uint8_t identifier)
{
    auto* out = static_cast<unsigned char*>(m_replyBuffer.m_pBuffer);
    // Length 8 covers code, identifier, length and the 4-byte magic number, which follows in
    // big-endian order, making 12 bytes in all.
    WriteControlHeader(out, record.m_nProtocol, code, identifier, 8);
    const uint32_t magic = static_cast<uint32_t>(m_nMagicNumber);
    out[8] = static_cast<unsigned char>(magic >> 24);
    out[9] = static_cast<unsigned char>(magic >> 16);
    out[10] = static_cast<unsigned char>(magic >> 8);
    out[11] = static_cast<unsigned char>(magic);
    return XCPWrite(out, 0, 12);
}

int UTrelkPPPEmulationChannel::SendEchoRequest(PPPProtocolRecord& record)
{
    // Each Echo-Request takes a new identifier, the one an Echo-Reply is compared with in
    // NegotiateData.
    return UGuard(UCATCH_SITE("UTrelkPPPEmulationChannel::SendEchoRequest() - EXCEPTION", "SendEchoRequest"), nullptr,
                  [&] { return sendEcho(record, PPP_CODE_ECHO_REQUEST, ++record.m_nIdentifier); });
}

int UTrelkPPPEmulationChannel::SendEchoReply(PPPProtocolRecord& record)
{
    // The reply echoes the identifier of the Echo-Request in the control buffer.
    return UGuard(UCATCH_SITE("UTrelkPPPEmulationChannel::SendEchoReply() - EXCEPTION", "SendEchoReply"), nullptr,
                  [&] { return sendEcho(record, PPP_CODE_ECHO_REPLY, receivedIdentifier()); });
}

uint8_t UTrelkPPPEmulationChannel::receivedIdentifier()
{
    // The identifier byte of the message in the control buffer, behind its protocol field.
    const auto* message = static_cast<const unsigned char*>(m_controlBuffer.m_pBuffer);
    // e.g. a two-byte protocol field puts the identifier at message[3], and a one-byte field puts
    // it at message[2].
    const unsigned field = (message[0] & 1) != 0 ? 1 : 2;
    return message[field + 1];
}
