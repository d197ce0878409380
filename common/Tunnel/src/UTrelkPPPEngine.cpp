/*
 * Runs the RFC 1661 option-negotiation automaton for three protocol records, LCP, IPCP and IPV6CP,
 * and drives a connection through it. SendEvent looks a record's state and an event up in the
 * transition table, moves the record and runs up to three actions through DispatchAction, which
 * send packets, arm the restart timer and signal layer up, down, started or finished. ChangePhase
 * and closeLinkWithoutNetwork carry these signals to other records, so one event may cascade
 * across all three. The link phase, the restart period and the first cause of the link ending are
 * shared by every record.
 */
#include "UTrelkPPPEmulationChannel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "IUErrorLog.h"
#include "UCatch.h"
#include "UException.h"
#include "UFormatter.h"
#include "UHashTable.h"
#include "m_strings.h"

namespace {

constexpr int kRestartCount = 10;      // Max-Configure of RFC 1661
constexpr int kTerminateCount = 2;     // Max-Terminate
// Period in seconds to which irc and zrc reset m_nRestartPeriod; CheckForTimerExpiry doubles it.
constexpr int kRestartPeriodS = 2;
constexpr int kMaxDoubledPeriodS = 7;  // the period doubles while at most this: 2, 4, 8
// beginConnection fails if negotiation has not settled within this many milliseconds of opening
// the protocols.
constexpr unsigned long long kConnectLimitMs = 40000;
// Longest single wait for transport data in beginConnection's loop; a wait with no data is when
// its timers are checked.
constexpr int kWaitMs = 1000;

// ---------------------------------------------------------------------------------------
// The state transition table of RFC 1661 section 4.1, without the restart ("r") and passive
// ("p") options. Rows are events, columns states, in the RFC's order.
// ---------------------------------------------------------------------------------------

constexpr PPP_ACTION NUL = PPP_ACTION_NULL, irc = PPP_ACTION_IRC, scr = PPP_ACTION_SCR, tls = PPP_ACTION_TLS,
                     tlf = PPP_ACTION_TLF, str = PPP_ACTION_STR, sta = PPP_ACTION_STA, sca = PPP_ACTION_SCA,
                     scn = PPP_ACTION_SCN, scj = PPP_ACTION_SCJ, tld = PPP_ACTION_TLD, tlu = PPP_ACTION_TLU,
                     zrc = PPP_ACTION_ZRC, ser = PPP_ACTION_SER;

// One cell: the next state and up to three actions run in order; unused slots are NUL, which
// DispatchAction passes over with 0.
constexpr PPPTransition to(int state, PPP_ACTION a = NUL, PPP_ACTION b = NUL, PPP_ACTION c = NUL)
{
    return PPPTransition{state, {a, b, c}};
}
// "-": the event cannot occur in the state; nothing changes.
constexpr PPPTransition __ = to(PPP_STATE_NO_CHANGE);

constexpr int Initial = PPP_STATE_INITIAL, Starting = PPP_STATE_STARTING, Closed = PPP_STATE_CLOSED,
              Stopped = PPP_STATE_STOPPED, Closing = PPP_STATE_CLOSING, Stopping = PPP_STATE_STOPPING,
              ReqSent = PPP_STATE_REQ_SENT, AckRcvd = PPP_STATE_ACK_RCVD, AckSent = PPP_STATE_ACK_SENT,
              Opened = PPP_STATE_OPENED;

// Indexed [event][state], so PPPTransitionFor swaps its (state, event) arguments. RCA in Ack-Sent,
// for example, moves to Opened, irc resets the counter and tlu brings the layer up; RCR+ in Opened
// runs tld before scr and sca, so the layer goes down before it renegotiates.
constexpr PPPTransition kTransitions[PPP_EVENT_COUNT][PPP_STATE_COUNT] = {
    //          Initial          Starting               Closed                 Stopped                  Closing             Stopping            Req-Sent               Ack-Rcvd            Ack-Sent               Opened
    /* Up   */ {to(Closed),      to(ReqSent, irc, scr), __,                    __,                      __,                 __,                 __,                    __,                 __,                    __},
    /* Down */ {__,              __,                    to(Initial),           to(Starting, tls),       to(Initial),        to(Starting),       to(Starting),          to(Starting),       to(Starting),          to(Starting, tld)},
    /* Open */ {to(Starting, tls), to(Starting),        to(ReqSent, irc, scr), to(Stopped),             to(Stopping),       to(Stopping),       to(ReqSent),           to(AckRcvd),        to(AckSent),           to(Opened)},
    /* Close*/ {to(Initial),     to(Initial, tlf),      to(Closed),            to(Closed),              to(Closing),        to(Closing),        to(Closing, irc, str), to(Closing, irc, str), to(Closing, irc, str), to(Closing, tld, irc, str)},
    /* TO+  */ {__,              __,                    __,                    __,                      to(Closing, str),   to(Stopping, str),  to(ReqSent, scr),      to(ReqSent, scr),   to(AckSent, scr),      __},
    /* TO-  */ {__,              __,                    __,                    __,                      to(Closed, tlf),    to(Stopped, tlf),   to(Stopped, tlf),      to(Stopped, tlf),   to(Stopped, tlf),      __},
    /* RCR+ */ {__,              __,                    to(Closed, sta),       to(AckSent, irc, scr, sca), to(Closing),     to(Stopping),       to(AckSent, sca),      to(Opened, sca, tlu), to(AckSent, sca),    to(AckSent, tld, scr, sca)},
    /* RCR- */ {__,              __,                    to(Closed, sta),       to(ReqSent, irc, scr, scn), to(Closing),     to(Stopping),       to(ReqSent, scn),      to(AckRcvd, scn),   to(ReqSent, scn),      to(ReqSent, tld, scr, scn)},
    /* RCA  */ {__,              __,                    to(Closed, sta),       to(Stopped, sta),        to(Closing),        to(Stopping),       to(AckRcvd, irc),      to(ReqSent, scr),   to(Opened, irc, tlu),  to(ReqSent, tld, scr)},
    /* RCN  */ {__,              __,                    to(Closed, sta),       to(Stopped, sta),        to(Closing),        to(Stopping),       to(ReqSent, irc, scr), to(ReqSent, scr),   to(AckSent, irc, scr), to(ReqSent, tld, scr)},
    /* RTR  */ {__,              __,                    to(Closed, sta),       to(Stopped, sta),        to(Closing, sta),   to(Stopping, sta),  to(ReqSent, sta),      to(ReqSent, sta),   to(ReqSent, sta),      to(Stopping, tld, zrc, sta)},
    /* RTA  */ {__,              __,                    to(Closed),            to(Stopped),             to(Closed, tlf),    to(Stopped, tlf),   to(ReqSent),           to(ReqSent),        to(AckSent),           to(ReqSent, tld, scr)},
    /* RUC  */ {__,              __,                    to(Closed, scj),       to(Stopped, scj),        to(Closing, scj),   to(Stopping, scj),  to(ReqSent, scj),      to(AckRcvd, scj),   to(AckSent, scj),      to(Opened, scj)},
    /* RXJ+ */ {__,              __,                    to(Closed),            to(Stopped),             to(Closing),        to(Stopping),       to(ReqSent),           to(ReqSent),        to(AckSent),           to(Opened)},
    /* RXJ- */ {__,              __,                    to(Closed, tlf),       to(Stopped, tlf),        to(Closed, tlf),    to(Stopped, tlf),   to(Stopped, tlf),      to(Stopped, tlf),   to(Stopped, tlf),      to(Stopping, tld, irc, str)},
    /* RXR  */ {__,              __,                    to(Closed),            to(Stopped),             to(Closing),        to(Stopping),       to(ReqSent),           to(AckRcvd),        to(AckSent),           to(Opened, ser)},
};

// Names for logs, indexed by the phase, state, event and action values; nameOf gives Unknown for
// an index outside an array.
const char* const kPhaseNames[] = {"Dead", "Establish", "Authenticate", "Network", "Terminate"};
const char* const kStateNames[] = {"Initial",  "Starting", "Closed",   "Stopped", "Closing", "Stopping",
                                   "Req-Sent", "Ack-Rcvd", "Ack-Sent", "Opened",  "No-Change"};
const char* const kEventNames[] = {"Up",  "Down", "Open", "Close", "TO+", "TO-",  "RCR+", "RCR-",
                                   "RCA", "RCN",  "RTR",  "RTA",   "RUC", "RXJ+", "RXJ-", "RXR"};
const char* const kActionNames[] = {"Null", "irc", "scr", "tls", "tlf", "str", "sta",
                                    "sca",  "scn", "scj", "tld", "tlu", "zrc", "ser"};

// Req-Sent, Ack-Rcvd, Ack-Sent: a negotiation runs.
bool isNegotiating(int state)
{
    return state == PPP_STATE_REQ_SENT || state == PPP_STATE_ACK_RCVD || state == PPP_STATE_ACK_SENT;
}

// The states in which RFC 1661 runs no restart timer.
bool timerStops(int state)
{
    return state == PPP_STATE_INITIAL || state == PPP_STATE_STARTING || state == PPP_STATE_CLOSED ||
           state == PPP_STATE_STOPPED || state == PPP_STATE_OPENED;
}

template <size_t N>
const char* nameOf(const char* const (&names)[N], int index)
{
    return index >= 0 && static_cast<size_t>(index) < N ? names[index] : "Unknown";
}

// Big-endian 16-bit value from the first two bytes; lcpUp checks hasValue(value, 2) before
// calling.
uint16_t readBE16(const AutoMemory& value)
{
    const auto* b = static_cast<const unsigned char*>(value.m_pBuffer);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

// True when the value holds at least size bytes; a missing buffer is never enough.
bool hasValue(const AutoMemory& value, unsigned size)
{
    return value.m_pBuffer != nullptr && value.m_nSize >= size;
}

// First option of the type in the record's list, or null when there is none; later duplicates are
// ignored.
XCP_OPTION* firstOfType(PPPProtocolRecord& record, uint16_t type)
{
    for (int i = 0; i < record.m_options.GetSize(); ++i)
        if (record.m_options[i]->m_nType == type)
            return record.m_options[i];
    return nullptr;
}

// First four bytes as dotted decimal; ipcpUp checks that they exist.
CString dottedAddress(const AutoMemory& value)
{
    const auto* b = static_cast<const unsigned char*>(value.m_pBuffer);
    CString text;
    text.Format("%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

}  // namespace

const char* PPPPhaseName(int phase)
{
    return nameOf(kPhaseNames, phase);
}
const char* PPPStateName(int state)
{
    return nameOf(kStateNames, state);
}
const char* PPPEventName(int event)
{
    return nameOf(kEventNames, event);
}
const char* PPPActionName(int action)
{
    return nameOf(kActionNames, action);
}

const PPPTransition& PPPTransitionFor(int state, int event)
{
    // No range check here: SendEvent validates state and event before calling.
    return kTransitions[event][state];
}

unsigned long long UTrelkPPPEmulationChannel::nowMs()
{
    // Restart and connect deadlines are this value plus a period, and 0 is kept to mean no
    // deadline.
    return SMonotonicMs();
}

int UTrelkPPPEmulationChannel::waitForData(int timeoutMs)
{
    // With no transport this yields -1, which beginConnection treats as a failed wait.
    return m_iTransport != nullptr ? m_iTransport->isAvailable(timeoutMs) : -1;
}

bool UTrelkPPPEmulationChannel::negotiationDone()
{
    // Settled means the Network phase with no enabled network protocol still in Req-Sent, Ack-Rcvd
    // or Ack-Sent; a protocol that stopped or closed counts as settled, so callers check networkUp
    // as well.
    if (m_nPhase != PPP_PHASE_NETWORK)
        return false;
    for (int i : {kIPCP, kIPV6CP}) {
        const PPPProtocolRecord& record = m_records[i];
        if (!record.m_bDisabled && isNegotiating(record.m_nState))
            return false;
    }
    return true;
}

bool UTrelkPPPEmulationChannel::networkUp()
{
    // True when at least one enabled network protocol is Opened; IPv4 alone or IPv6 alone is
    // enough.
    for (int i : {kIPCP, kIPV6CP})
        if (!m_records[i].m_bDisabled && m_records[i].m_nState == PPP_STATE_OPENED)
            return true;
    return false;
}

bool UTrelkPPPEmulationChannel::networkProtocolAlive(const PPPProtocolRecord& record) const
{
    // Alive means negotiating or Opened; Stopped, Closed, Closing and the other states no longer
    // hold the link up.
    return !record.m_bDisabled && (isNegotiating(record.m_nState) || record.m_nState == PPP_STATE_OPENED);
}

int UTrelkPPPEmulationChannel::closeLinkWithoutNetwork()
{
    // RFC 1661: the link may go down once no network protocol is left. Only from the Network
    // phase, so a network protocol going down with LCP does not close LCP again.
    if (m_nPhase != PPP_PHASE_NETWORK || m_records[kLCP].m_nState != PPP_STATE_OPENED)
        return 0;
    if (networkProtocolAlive(m_records[kIPCP]) || networkProtocolAlive(m_records[kIPV6CP]))
        return 0;
    ULOG_WARNING("UTrelkPPPEmulationChannel::closeLinkWithoutNetwork()", "No network protocols running");
    noteLinkEnd("no network protocol is left");
    m_strTerminateReason = "No network protocols running";
    // The reason is set before the Close, whose str action sends LCP's Terminate-Request from
    // Opened.
    return SendEvent(&m_records[kLCP], PPP_EVENT_CLOSE);
}

void UTrelkPPPEmulationChannel::noteLinkEnd(const CString& cause)
{
    // The first cause wins: a later one, such as tlf's LCP state after failNegotiation, is
    // dropped, so the reported cause is the earliest.
    if (m_strLinkEndCause.IsEmpty())
        m_strLinkEndCause = cause;
}

int UTrelkPPPEmulationChannel::failNegotiation(PPPProtocolRecord& record, const CString& cause)
{
    // The failure of one protocol closes LCP and with it the whole link, not just that protocol.
    ULOG_ERROR("UTrelkPPPEmulationChannel::failNegotiation()", formatMessage("%1: %2", record.m_pszName, cause));
    noteLinkEnd(formatMessage("%1: %2", record.m_pszName, cause).str());
    m_strTerminateReason = cause;
    return SendEvent(&m_records[kLCP], PPP_EVENT_CLOSE);
}

int UTrelkPPPEmulationChannel::SendEvent(PPPProtocolRecord* record, int event)
{
    // A null record, or an event or state outside the table, gets -1 before the table is indexed.
    if (record == nullptr || event < 0 || event >= PPP_EVENT_COUNT || record->m_nState < 0 ||
        record->m_nState >= PPP_STATE_COUNT) {
        ULOG_ERROR("UTrelkPPPEmulationChannel::SendEvent()", "Invalid Parameter");
        return -1;
    }
    const PPPTransition& cell = PPPTransitionFor(record->m_nState, event);
    ULOG_DETAIL("UTrelkPPPEmulationChannel::SendEvent()",
                formatMessage("%1, %2, %3 -> %4", record->m_pszName, PPPEventName(event),
                              PPPStateName(record->m_nState),
                              PPPStateName(cell.next == PPP_STATE_NO_CHANGE ? record->m_nState : cell.next)));
    // Taken before the move, so addresses are cleared after the actions when the record leaves
    // Opened.
    const bool wasOpened = record->m_nState == PPP_STATE_OPENED;
    if (cell.next != PPP_STATE_NO_CHANGE) {
        // A negotiation starts: the Naks and Rejects of an earlier one count no more. Not at
        // every irc, which RFC 1661 also runs on a Nak in Req-Sent and Ack-Sent: there the
        // count must go on, or a peer Naking every request would never reach the bound.
        if (!isNegotiating(record->m_nState) && isNegotiating(cell.next))
            record->m_nFailuresReceived = 0;
        // The state changes before the actions run, so each action sees the new state: Close in
        // Req-Sent moves to Closing first, and irc then picks the Terminate count of 2.
        record->m_nState = cell.next;
    }
    int result = 0;
    // Actions run in table order and stop at the first negative result; the timer and address
    // cleanup below still run.
    for (PPP_ACTION action : cell.actions) {
        result = DispatchAction(*record, action);
        if (result < 0)
            break;
    }
    // A state without a restart timer cancels any pending deadline, whatever the actions set: TO-
    // in Req-Sent moves to Stopped and the timer does not fire again.
    if (timerStops(record->m_nState))
        record->m_nRestartDeadline = 0;
    if (wasOpened && record->m_nState != PPP_STATE_OPENED)
        forgetAddresses(*record);
    // After any event on IPCP or IPV6CP, LCP may close if no network protocol is left; that
    // failure replaces only a nonnegative result.
    if (isNetworkRecord(*record)) {
        const int closed = closeLinkWithoutNetwork();
        if (result >= 0 && closed < 0)
            result = closed;
    }
    return result;
}

int UTrelkPPPEmulationChannel::DispatchAction(PPPProtocolRecord& record, int action)
{
    const bool isLCP = &record == &m_records[kLCP];
    const bool isIPCP = &record == &m_records[kIPCP];
    // Computed at entry from the current period: with m_nRestartPeriod at 4, scr and str arm the
    // timer 4000 ms ahead.
    const unsigned long long restartDeadline = nowMs() + static_cast<unsigned long long>(m_nRestartPeriod) * 1000;
    switch (action) {
    case PPP_ACTION_IRC:
        // Max-Terminate for a Terminate-Request about to go out, Max-Configure otherwise.
        record.m_nRestartCounter = record.m_nState == PPP_STATE_CLOSING || record.m_nState == PPP_STATE_STOPPING
                                       ? kTerminateCount
                                       : kRestartCount;
        // A new count also resets the shared period, undoing the doubling of earlier expiries.
        m_nRestartPeriod = kRestartPeriodS;
        return 0;
    case PPP_ACTION_SCR: {
        int result = 0;
        // Once the counter is spent no request goes out, yet the timer is still armed and its
        // expiry finds the counter at 0, raising TO-. irc sets 10, ten requests go out, and the
        // next expiry moves Req-Sent to Stopped with tlf.
        if (record.m_nRestartCounter > 0) {
            --record.m_nRestartCounter;
            result = SendConfigRequest(record);
        }
        record.m_nRestartDeadline = restartDeadline;
        return result;
    }
    case PPP_ACTION_TLS:
        // LCP started: the Establish phase, which from Dead raises LCP Up.
        if (isLCP)
            return ChangePhase(PPP_PHASE_ESTABLISH);
        // A network protocol stopped by LCP going down must not open LCP again.
        return m_nPhase == PPP_PHASE_TERMINATE ? 0 : SendEvent(&m_records[kLCP], PPP_EVENT_OPEN);
    case PPP_ACTION_TLF:
        if (!isLCP)
            return 0;  // LCP closes when no network protocol is left (SendEvent)
        // The cause names the state LCP finished in, such as LCP Stopped after the count runs out;
        // the Dead phase then sends Down to the network protocols.
        noteLinkEnd(formatMessage("LCP %1", PPPStateName(record.m_nState)).str());
        return ChangePhase(PPP_PHASE_DEAD);
    case PPP_ACTION_STR: {
        int result = 0;
        // Counted like scr: irc's count of 2 allows two Terminate-Requests, then the expiry is TO-
        // and Closing ends in Closed.
        if (record.m_nRestartCounter > 0) {
            --record.m_nRestartCounter;
            result = SendTerminateRequest(record);
        }
        record.m_nRestartDeadline = restartDeadline;
        return result;
    }
    case PPP_ACTION_STA:
        // Only the answer: the layer goes down through tld/tlf, the link when LCP does.
        return SendTerminateAck(record);
    case PPP_ACTION_SCA:
        return SendConfigAck(record);
    case PPP_ACTION_SCN:
        // From the sixth Nak on, the prepared answer goes out as a Reject (RFC 1661 Max-Failure).
        if (record.m_nNakCount++ > 4 && replyBuffer() != nullptr)
            replyBuffer()[4] = PPP_CODE_CONFIGURE_REJECT;
        return XCPWrite(replyBuffer(), 0, static_cast<unsigned>(m_nReplyLength));
    case PPP_ACTION_SCJ:
        return XCPWrite(replyBuffer(), 0, static_cast<unsigned>(m_nReplyLength));
    case PPP_ACTION_TLD:
        // LCP down enters Terminate, which sends Down to the network protocols; a network
        // protocol's own down is only logged.
        if (isLCP)
            return ChangePhase(PPP_PHASE_TERMINATE);
        ULOG_DETAIL("UTrelkPPPEmulationChannel::DispatchAction()", formatMessage("%1 down", record.m_pszName));
        return 0;
    case PPP_ACTION_TLU: {
        // Reset first: bringing the layer up may close it again (an IPCP without an address).
        record.m_nRestartCounter = kRestartCount;
        record.m_nRestartDeadline = 0;
        // Leaving Opened for Req-Sent restarts the count (SendEvent), but a Nak or Reject that
        // comes in Opened is counted before its event moves the automaton: without this reset
        // it would be judged against the count of the negotiation that brought the layer up.
        record.m_nFailuresReceived = 0;
        // Each up step reads that protocol's negotiated options; a negative result goes back
        // through SendEvent.
        return isLCP ? lcpUp() : isIPCP ? ipcpUp() : ipv6cpUp();
    }
    case PPP_ACTION_ZRC:
        // The timer still runs, so that Stopping ends in Stopped (RFC 1661 4.4).
        record.m_nRestartCounter = 0;
        m_nRestartPeriod = kRestartPeriodS;
        record.m_nRestartDeadline = nowMs() + static_cast<unsigned long long>(m_nRestartPeriod) * 1000;
        return 0;
    case PPP_ACTION_SER:
        return SendEchoReply(record);
    default:
        return 0;
    }
}

int UTrelkPPPEmulationChannel::lcpUp()
{
    ULOG_DETAIL("UTrelkPPPEmulationChannel::lcpUp()", "LCP up");
    PPPProtocolRecord& lcp = m_records[kLCP];
    if (lcp.m_options.GetSize() > 0) {
        // The first LCP option is read as the MRU: its remote value is what the peer asked for,
        // its local value what this side uses.
        XCP_OPTION& mru = *lcp.m_options[0];
        if (hasValue(mru.m_remoteValue, 2)) {
            const int asked = readBE16(mru.m_remoteValue);
            // The peer's MRU is capped at kLargestMRU, the most the frame buffer was sized for,
            // because it bounds the packets Write sends.
            m_nPeerMRU = static_cast<int16_t>(std::min(asked, LCPMRUOption::kLargestMRU));
            ULOG_DETAIL("UTrelkPPPEmulationChannel::lcpUp()",
                        formatMessage("%1, %2, %3", "Negotiated remote MRU (asked, used)", asked, m_nPeerMRU));
        } else {
            ULOG_ERROR("UTrelkPPPEmulationChannel::lcpUp()",
                       formatMessage("%1, %2", "No remote MRU negotiated (deafult value)", m_nPeerMRU));
        }
        // The local MRU is taken as negotiated, without the cap readSettings applies to the
        // configured value.
        if (hasValue(mru.m_localValue, 2))
            m_nLocalMRU = static_cast<int16_t>(readBE16(mru.m_localValue));
        else
            ULOG_ERROR("UTrelkPPPEmulationChannel::lcpUp()",
                       formatMessage("%1, %2", "No local MRU negotiated (deafult value)", m_nLocalMRU));
        ULOG_DETAIL("UTrelkPPPEmulationChannel::lcpUp()", formatMessage("Negotiated local MRU: %1", m_nLocalMRU));
    } else {
        ULOG_ERROR("UTrelkPPPEmulationChannel::lcpUp()",
                   formatMessage("%1, %2, %3", "XCP_LCP options is incorrect - use default values (local MRU, remote MRU)",
                                 m_nLocalMRU, m_nPeerMRU));
    }
    // No authentication runs: ChangePhase passes Authenticate on to Network, which raises Up in
    // the network protocols.
    return ChangePhase(PPP_PHASE_AUTHENTICATE);
}

void UTrelkPPPEmulationChannel::forgetAddresses(const PPPProtocolRecord& record)
{
    // The layer above reads the addresses as those of a running protocol.
    if (&record == &m_records[kIPCP]) {
        m_strClientIPv4.Empty();
        m_strServerIPv4.Empty();
    } else if (&record == &m_records[kIPV6CP]) {
        m_strClientIPv6LL.Empty();
        m_strServerIPv6LL.Empty();
    }
}

int UTrelkPPPEmulationChannel::ipcpUp()
{
    ULOG_DETAIL("UTrelkPPPEmulationChannel::ipcpUp()", "IPCP up");
    XCP_OPTION* address = firstOfType(m_records[kIPCP], IPCP_OPTION_IP_ADDRESS);
    // With no address option, IPCP is up with no addresses recorded and the call succeeds.
    if (address == nullptr)
        return 0;
    if (!hasValue(address->m_localValue, 4) || !hasValue(address->m_remoteValue, 4)) {
        ULOG_ERROR("UTrelkPPPEmulationChannel::ipcpUp()", "State Error - IPCP UP, but no IP addresses");
        forgetAddresses(m_records[kIPCP]);
        // Up without both 4-byte addresses is a state error; the -1 goes back through SendEvent.
        return -1;
    }
    if (address->m_bRejected || IsUnspecifiedIPv4(static_cast<const unsigned char*>(address->m_localValue.m_pBuffer))) {
        // The peer gave no address: IPv4 cannot run, IPCP closes (and the link with it when
        // no other network protocol is up).
        ULOG_ERROR("UTrelkPPPEmulationChannel::ipcpUp()", "The peer gave this side no IPv4 address - IPCP closes");
        forgetAddresses(m_records[kIPCP]);
        m_strTerminateReason = "No IPv4 address";
        // This runs inside IPCP's own tlu: the nested Close moves it from Opened to Closing with
        // tld, irc and str, and closeLinkWithoutNetwork then closes LCP if IPV6CP is not alive.
        return SendEvent(&m_records[kIPCP], PPP_EVENT_CLOSE);
    }
    m_strClientIPv4 = dottedAddress(address->m_localValue);
    m_strServerIPv4 = dottedAddress(address->m_remoteValue);
    ULOG_DETAIL("UTrelkPPPEmulationChannel::ipcpUp()", formatMessage("Local address: %1", m_strClientIPv4));
    ULOG_DETAIL("UTrelkPPPEmulationChannel::ipcpUp()", formatMessage("Remote address: %1", m_strServerIPv4));
    return 0;
}

int UTrelkPPPEmulationChannel::ipv6cpUp()
{
    ULOG_DETAIL("UTrelkPPPEmulationChannel::ipv6cpUp()", "IPV6CP up");
    XCP_OPTION* id = firstOfType(m_records[kIPV6CP], IPV6CP_OPTION_INTERFACE_ID);
    if (id == nullptr)
        return 0;
    // Each interface identifier must be 8 bytes; both are needed to form the link-local addresses.
    if (!hasValue(id->m_localValue, 8) || !hasValue(id->m_remoteValue, 8)) {
        ULOG_ERROR("UTrelkPPPEmulationChannel::ipv6cpUp()", "State Error - IPV6CP UP, but no LL addresses");
        forgetAddresses(m_records[kIPV6CP]);
        return -1;
    }
    m_strClientIPv6LL = FormatLinkLocalAddress(static_cast<const unsigned char*>(id->m_localValue.m_pBuffer));
    m_strServerIPv6LL = FormatLinkLocalAddress(static_cast<const unsigned char*>(id->m_remoteValue.m_pBuffer));
    ULOG_DETAIL("UTrelkPPPEmulationChannel::ipv6cpUp()", formatMessage("Local LL address: %1", m_strClientIPv6LL));
    ULOG_DETAIL("UTrelkPPPEmulationChannel::ipv6cpUp()", formatMessage("Remote LL address: %1", m_strServerIPv6LL));
    return 0;
}

int UTrelkPPPEmulationChannel::ChangePhase(int phase)
{
    ULOG_DETAIL("UTrelkPPPEmulationChannel::ChangePhase()",
                formatMessage("Current link phase is %1, switching to %2", PPPPhaseName(m_nPhase), PPPPhaseName(phase)));
    int result = 0;
    const int current = m_nPhase;
    // The new phase holds while the layers hear of it: a network protocol going down with
    // LCP must not close LCP again.
    m_nPhase = phase;
    if (phase == PPP_PHASE_NETWORK) {
        // Only the step from Authenticate raises Up; the first nonzero result stops the loop, so
        // IPV6CP is skipped when IPCP's Up fails.
        if (current == PPP_PHASE_AUTHENTICATE) {
            for (int i : {kIPCP, kIPV6CP})
                if (result == 0 && !m_records[i].m_bDisabled)
                    result = SendEvent(&m_records[i], PPP_EVENT_UP);
        }
    } else if (phase == PPP_PHASE_TERMINATE || phase == PPP_PHASE_DEAD) {
        for (int i : {kIPCP, kIPV6CP})
            if (result == 0 && !m_records[i].m_bDisabled)
                result = SendEvent(&m_records[i], PPP_EVENT_DOWN);
    } else if (phase == PPP_PHASE_ESTABLISH) {
        // Only from Dead: on a first Open, IPCP's tls opens LCP, LCP's tls enters Establish, and
        // this Up sends LCP's first Configure-Request.
        if (current == PPP_PHASE_DEAD)
            result = SendEvent(&m_records[kLCP], PPP_EVENT_UP);
    }
    if (phase == PPP_PHASE_AUTHENTICATE)
        return ChangePhase(PPP_PHASE_NETWORK);  // no authentication protocol runs
    return result;
}

int UTrelkPPPEmulationChannel::CheckForTimerExpiry()
{
    return UGuard(UCATCH_SITE("UTrelkPPPEmulationChannel::CheckForTimerExpiry() - EXCEPTION", "CheckForTimerExpiry"),
                  nullptr, [&] {
        const unsigned long long now = nowMs();
        bool doubled = false;
        int result = 0;
        // Every record whose deadline has passed is handled in one pass; its deadline is cleared
        // first, so it fires once unless an action arms it again.
        for (PPPProtocolRecord& record : m_records) {
            if (record.m_nRestartDeadline == 0 || now < record.m_nRestartDeadline)
                continue;
            ULOG_WARNING("UTrelkPPPEmulationChannel::CheckForTimerExpiry()", "******* Restart Timer Expired!!! *******");
            record.m_nRestartDeadline = 0;
            // The shared period doubles at most once per call and only while it is at most 7 s: 2,
            // 4, 8, then it stays 8. It doubles before the event, so the scr or str that follows
            // arms the timer with the new period.
            if (!doubled && m_nRestartPeriod <= kMaxDoubledPeriodS) {
                m_nRestartPeriod *= 2;
                doubled = true;
            }
            // With count left, TO+ sends again; with none, TO- gives up. Only the last record's
            // result is returned.
            result = SendEvent(&record, record.m_nRestartCounter > 0 ? PPP_EVENT_TO_PLUS : PPP_EVENT_TO_MINUS);
        }
        return result;
    });
}

bool UTrelkPPPEmulationChannel::connectLimitPassed()
{
    // 0 means no attempt is running; the limit counts as passed only strictly after the deadline.
    return m_nConnectDeadline != 0 && nowMs() > m_nConnectDeadline;
}

int UTrelkPPPEmulationChannel::beginConnection()
{
    const int result = UGuard(UCATCH_SITE("UTrelkPPPEmulationChannel::beginConnection() - EXCEPTION", "beginConnection"),
                              nullptr, [&]() -> int {
        if (m_iTransport == nullptr || m_iTransport->Open() != 0)
            UTHROW("UTrelkPPPEmulationChannel::beginConnection()", "EXCEPTION - %s", "m_iTransport->Open() error");
        UPropertyList properties;
        m_iTransport->getProperties(properties);
        // The MRU option is told whether the transport runs over IPv6, judged by a nonempty
        // X-VPN-client-IPv6 property.
        if (m_pMRUOption != nullptr)
            m_pMRUOption->SetIPv6Transport(!properties.getValue("X-VPN-client-IPv6", "").IsEmpty());

        // Opening IPCP also opens LCP through tls; IPV6CP opens only when configured and is
        // otherwise disabled, so negotiationDone and networkUp pass over it.
        int r = SendEvent(&m_records[kIPCP], PPP_EVENT_OPEN);
        if (r == 0) {
            if (m_bNegotiateIPV6CP)
                r = SendEvent(&m_records[kIPV6CP], PPP_EVENT_OPEN);
            else
                m_records[kIPV6CP].m_bDisabled = true;
        }
        if (r < 0)
            UTHROW("UTrelkPPPEmulationChannel::beginConnection()", "EXCEPTION - %s", "Failed to start PPP negotiation");

        // The 40-second limit counts from the start of negotiation, not from opening the
        // transport.
        m_nConnectDeadline = nowMs() + kConnectLimitMs;
        for (;;) {
            const int available = waitForData(kWaitMs);
            if (available < 0) {
                // errno is read at once, before other calls can change it.
                const int error = errno;
                UTHROW("UTrelkPPPEmulationChannel::beginConnection()", "EXCEPTION - %s, %d, %d, %s", "select failed",
                       available, error, std::strerror(error));
            }
            if (m_bStopRequested)
                UTHROW("UTrelkPPPEmulationChannel::beginConnection()", "EXCEPTION - %s", "requested to stop. abort");
            // At the limit a settled link with a network protocol Opened still succeeds; otherwise
            // the attempt ends.
            if (connectLimitPassed()) {
                if (negotiationDone() && networkUp())
                    return 0;
                UTHROW("UTrelkPPPEmulationChannel::beginConnection()", "EXCEPTION - %s",
                       "****** Maximum Connection Timeout Reached ******");
            }
            if (available > 0) {
                // A positive result is logged and the loop goes on; a negative one with no cause
                // yet records the transport as the cause, which ends the attempt below.
                r = ReadControlMessage();
                if (r < 0 && m_strLinkEndCause.IsEmpty())
                    noteLinkEnd("the transport failed or closed");
                if (r > 0)
                    ULOG_ERROR("UTrelkPPPEmulationChannel::beginConnection()", "Error Processing Incoming Data");
            } else {
                // Restart timers are checked only after a wait that brought no data.
                CheckForTimerExpiry();
            }
            // LCP left the way to Opened: nothing more can come of this attempt.
            if (!m_strLinkEndCause.IsEmpty())
                UTHROW("UTrelkPPPEmulationChannel::beginConnection()", "EXCEPTION - %s, %s", "The link ended",
                       static_cast<const char*>(m_strLinkEndCause));
            // Success once negotiation settles with a protocol Opened; settling with none open
            // fails.
            if (negotiationDone()) {
                if (!networkUp())
                    UTHROW("UTrelkPPPEmulationChannel::beginConnection()", "EXCEPTION - %s",
                           "No network protocol opened");
                return 0;
            }
        }
    });
    m_nConnectDeadline = 0;
    return result;
}
