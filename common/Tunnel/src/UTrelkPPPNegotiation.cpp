/*
 * Judges a peer's Configure-Request option by option and builds an Ack, Nak or Reject reply in the
 * channel's reply buffer. It also applies the peer's Configure-Ack, Nak or Reject to the local
 * options, checks that a Reject names only options from the last request, and encodes single
 * options for requests and replies. Each path walks the raw option list with WalkPPPOptions and
 * finds options by type in the protocol record's table, whose XCP_OPTION objects hold the
 * per-option rules. ValidateRequest leaves the reply size in m_nReplyLength for whatever sends it.
 */
#include "UTrelkPPPEmulationChannel.h"

#include <cstring>

#include "IUErrorLog.h"
#include "PPPOptionList.h"
#include "UCatch.h"
#include "UException.h"
#include "UFormatter.h"
#include "m_type_conversion.h"

namespace {

// Reply layout: the control header (its length field set last: reply length - 4), options.
constexpr int kReplyHeader = 8;
// Capacity of the per-option counter-proposal buffer; 255 is the most a one-byte option length
// field can describe.
constexpr unsigned kScratchSize = 255;

// Linear search by type returning the first match, or null when the type is not configured, which
// callers treat as an unknown option.
XCP_OPTION* findOption(PPPProtocolRecord& record, unsigned type)
{
    for (int i = 0; i < record.m_options.GetSize(); ++i) {
        if (record.m_options[i]->m_nType == type)
            return record.m_options[i];
    }
    return nullptr;
}

}  // namespace

// Returns the verdict and fills the reply. The reply is an Ack when every option passes, a Nak
// carrying counter-proposals when some need other values, or a Reject listing the refused ones. On
// an Ack only the header size is counted, and on a malformed list or a negative verdict
// m_nReplyLength is 0.
int UTrelkPPPEmulationChannel::ValidateRequest(PPPProtocolRecord& record, uint8_t identifier,
                                               const unsigned char* options, int length)
{
    const int verdict = UGuard(UCATCH_SITE("UTrelkPPPEmulationChannel::ValidateRequest() - EXCEPTION", "ValidateRequest"),
                               nullptr, [&]() -> int {
        unsigned char* reply = replyBuffer();
        if (reply == nullptr)
            UTHROW("UTrelkPPPEmulationChannel::ValidateRequest()", "EXCEPTION - %s", "no reply buffer");
        // An empty request is acknowledged at once without walking anything.
        if (length <= 0) {
            m_nReplyLength = kReplyHeader;
            return PPP_VERDICT_ACK;
        }
        int state = PPP_VERDICT_ACK;
        int position = kReplyHeader;
        // Types already seen in this request, used to catch duplicates.
        PPPOptionTypes named;
        const auto judge = [&](unsigned type, unsigned optionLength, const unsigned char* value) {
            XCP_OPTION* option = findOption(record, type);
            // A repeated option is refused like an unknown one: acknowledged, it would leave
            // the two ends to pick different values (PPPOptionList.h).
            const bool repeated = named.test(type);
            named.set(type);
            if (option == nullptr || repeated || option->RefusesReq(optionLength, value)) {
                ULOG_DETAIL("UTrelkPPPEmulationChannel::ValidateRequest()",
                            formatMessage("%1: rejecting option %2 (%3 bytes)", record.m_pszName, type, optionLength));
                // Only a refusal found while the verdict is still Ack rewrites the header as a
                // Configure-Reject, with a zero length placeholder that is filled in after the
                // walk.
                if (state == PPP_VERDICT_ACK) {
                    WriteControlHeader(reply, record.m_nProtocol, PPP_CODE_CONFIGURE_REJECT, identifier, 0);
                    position = kReplyHeader;
                    state = PPP_VERDICT_REJECT;
                }
                // Refused options are appended only while the verdict is Reject.
                if (state == PPP_VERDICT_REJECT) {
                    const int n = AddReplyOption(type, optionLength, value, reply + position,
                                                 static_cast<unsigned>(kBufferSize - position));
                    if (n < 0)
                        UTHROW("UTrelkPPPEmulationChannel::ValidateRequest()", "EXCEPTION - %s",
                               "Failed to formulate Configure-Reject");
                    position += n;
                }
                return;
            }
            // Once rejecting, options that would need a counter-proposal are left out, so the
            // Reject lists only refused options.
            if (state == PPP_VERDICT_REJECT)
                return;
            // Zero-filled so checkLength can pad a short value with zeros. replyLength enters as
            // the buffer capacity and comes back as the full option length to send.
            unsigned char scratch[kScratchSize] = {};
            unsigned replyLength = kScratchSize;
            if (option->ValidateReq(static_cast<uint16_t>(type), optionLength, value, replyLength, scratch))
                return;
            ULOG_DETAIL("UTrelkPPPEmulationChannel::ValidateRequest()",
                        formatMessage("%1: counter-proposing option %2", record.m_pszName, type));
            // The first counter-proposal turns the header into a Configure-Nak. Position is
            // already past the header because nothing is written while at Ack.
            if (state == PPP_VERDICT_ACK) {
                WriteControlHeader(reply, record.m_nProtocol, PPP_CODE_CONFIGURE_NAK, identifier, 0);
                state = PPP_VERDICT_NAK;
            }
            const int n = AddReplyOption(type, replyLength, scratch, reply + position,
                                         static_cast<unsigned>(kBufferSize - position));
            if (n < 0)
                UTHROW("UTrelkPPPEmulationChannel::ValidateRequest()", "EXCEPTION - %s",
                       "Failed to formulate Configure-Nak");
            position += n;
        };
        // WalkPPPOptions hands each option to judge in order and returns false for a malformed
        // list; any partial reply is then dropped.
        if (!WalkPPPOptions(options, static_cast<size_t>(length), judge)) {
            ULOG_WARNING("UTrelkPPPEmulationChannel::ValidateRequest()", "Malformed Peer Configure Request");
            m_nReplyLength = 0;
            return PPP_VERDICT_MALFORMED;
        }
        // No option entries are written for an Ack; only the header size is recorded.
        if (state == PPP_VERDICT_ACK) {
            m_nReplyLength = kReplyHeader;
            return PPP_VERDICT_ACK;
        }
        // The length field leaves out the reply's first 4 bytes: one 6-byte rejected option gives
        // position 14 and field 10, so bytes 6 and 7 become 0 and 10.
        const int field = position - 4;
        reply[6] = static_cast<unsigned char>(field >> 8);
        reply[7] = static_cast<unsigned char>(field & 0xFF);
        m_nReplyLength = position;
        return state;
    });
    // A negative result clears the reply length so no stale reply is sent, and it is reported as
    // malformed.
    if (verdict < 0) {
        m_nReplyLength = 0;
        return PPP_VERDICT_MALFORMED;
    }
    return verdict;
}

// Applies a peer's Configure-Nak, -Reject or -Ack to the matching local options and returns 0, or
// -1 when the guarded body returns a negative value, as it does when an Ack echoes a value
// different from the local one. Options the record does not hold are skipped, and an empty list
// changes nothing.
int UTrelkPPPEmulationChannel::ProcessRCX(PPPProtocolRecord& record, uint8_t code, const unsigned char* options,
                                          int length)
{
    return UGuard(UCATCH_SITE("UTrelkPPPEmulationChannel::ProcessRCX() - EXCEPTION", "ProcessRCX"), nullptr, [&] {
        if (length <= 0)
            return 0;
        int result = 0;
        const auto apply = [&](unsigned type, unsigned optionLength, const unsigned char* value) {
            XCP_OPTION* option = findOption(record, type);
            if (option == nullptr)
                return;
            const uint16_t t = static_cast<uint16_t>(type);
            // For a Nak the option may adopt the suggested value; a refusal is only logged and the
            // option keeps its value. A Reject marks the option so IsOptionEnabled reports it off.
            switch (code) {
            case PPP_CODE_CONFIGURE_NAK:
                if (!option->ValidateNak(t, optionLength, value))
                    ULOG_WARNING("UTrelkPPPEmulationChannel::ProcessRCX()",
                                 "code_config_nak - Unable to satisfy remote requested value");
                break;
            case PPP_CODE_CONFIGURE_REJECT:
                option->m_bRejected = true;
                break;
            case PPP_CODE_CONFIGURE_ACK:
                if (!option->ValidateAck(t, optionLength, value)) {
                    ULOG_ERROR("UTrelkPPPEmulationChannel::ProcessRCX()",
                               "code_config_ack - Peer ack'ed value different than what we requested!");
                    result = -1;
                }
                break;
            default:
                ULOG_ERROR("UTrelkPPPEmulationChannel::ProcessRCX()", formatMessage("%1, %2", "Unexpected code", code));
                break;
            }
        };
        // A malformed list is raised as an exception naming the reply type; options applied before
        // the fault stay applied.
        if (!WalkPPPOptions(options, static_cast<size_t>(length), apply)) {
            const char* what = code == PPP_CODE_CONFIGURE_ACK   ? "Malformed Peer Configure-Ack"
                               : code == PPP_CODE_CONFIGURE_NAK ? "Malformed Peer Configure-Nak"
                                                                : "Malformed Peer Configure-Reject";
            UTHROW("UTrelkPPPEmulationChannel::ProcessRCX()", "EXCEPTION - %s", what);
        }
        return result;
    }) < 0 ? -1 : 0;
}

// Returns false when a rejected option is unknown, was not in the last request, or differs in
// length or bytes from the local value. For example, an MRU with 2 local bytes must come back with
// length 4 and the same two bytes. A malformed list also gives false.
bool UTrelkPPPEmulationChannel::isValidReject(PPPProtocolRecord& record, const unsigned char* options, int length)
{
    // Every option rejected must be one of the last request, with the value it carried.
    bool valid = true;
    const auto check = [&](unsigned type, unsigned optionLength, const unsigned char* value) {
        const XCP_OPTION* option = findOption(record, type);
        if (option == nullptr || !record.m_requested.test(type)) {
            valid = false;
            return;
        }
        const AutoMemory& local = option->m_localValue;
        const unsigned size = local.m_pBuffer != nullptr ? local.m_nSize : 0;
        if (optionLength != 2 + size || (size > 0 && std::memcmp(value, local.m_pBuffer, size) != 0))
            valid = false;
    };
    return WalkPPPOptions(options, static_cast<size_t>(length), check) && valid;
}

// Writes the option's type, its total length and its local value at out, and returns the byte
// count, e.g. 4 for an MRU with a 2-byte value. Throws when room is below the option's minimum
// length or below that count.
int UTrelkPPPEmulationChannel::AddRequestOption(XCP_OPTION& option, unsigned char* out, unsigned room)
{
    return UGuard(UCATCH_SITE("UTrelkPPPEmulationChannel::AddRequestOption() - EXCEPTION", "AddRequestOption"),
                  nullptr, [&] {
        const unsigned valueSize = option.m_localValue.m_pBuffer != nullptr ? option.m_localValue.m_nSize : 0;
        const unsigned length = 2 + valueSize;
        if (room < option.m_nMinLength || room < length)
            UTHROW("UTrelkPPPEmulationChannel::AddRequestOption()", "EXCEPTION - %s, %hu",
                   "Write buffer is too small. Needed: ", option.m_nMaxLength);
        out[0] = UINT32ToUINT8(option.m_nType);
        out[1] = UINT32ToUINT8(length);
        if (valueSize > 0)
            std::memcpy(out + 2, option.m_localValue.m_pBuffer, valueSize);
        return static_cast<int>(length);
    });
}

// length counts the 2-byte header, so value must hold length - 2 bytes; a header-only option of
// length 2 copies nothing. The returned count is what callers add to their write position.
int UTrelkPPPEmulationChannel::AddReplyOption(unsigned type, unsigned length, const unsigned char* value,
                                              unsigned char* out, unsigned room)
{
    return UGuard(UCATCH_SITE("UTrelkPPPEmulationChannel::AddReplyOption() - EXCEPTION", "AddReplyOption"), nullptr,
                  [&] {
        if (length > room)
            UTHROW("UTrelkPPPEmulationChannel::AddReplyOption()", "EXCEPTION - %s, %u",
                   "Write buffer is too small. Needed: ", length);
        if (length < 2)
            UTHROW("UTrelkPPPEmulationChannel::AddReplyOption()", "EXCEPTION - %s, %u",
                   "Option Length is less than minimum size", length);
        out[0] = UINT32ToUINT8(type);
        out[1] = UINT32ToUINT8(length);
        if (length > 2)
            std::memcpy(out + 2, value, length - 2);
        return static_cast<int>(length);
    });
}
