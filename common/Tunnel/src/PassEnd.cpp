#include "PassEnd.h"

#include <algorithm>
#include <cerrno>

#include "SocketEnds.h"

const char kPassHeartbeatMissed[] = "the tunnel side missed its heartbeat";

namespace {

using State = PassSide::State;

const char kGatewayBroke[] = "the tunnel side ended without an orderly close";
const char kGatewayEndedForReconnect[] = "the tunnel side ended in order";
const char kGatewayTookNothing[] = "the tunnel side took nothing while bytes waited for it";
const char kGatewaySilent[] = "the tunnel side neither answered nor ended after the local side's end";
const char kLocalFailed[] = "the local side failed";
const char kLocalTookNothing[] = "the local side took nothing while bytes waited for it";
const char kUnansweredBytesLost[] =
    "bytes of the local side after the tunnel side's last bytes, which it ended without answering, reached nobody known to read them";
const char kGatewayBytesDropped[] = "bytes of the tunnel side came after the local packet peer had gone";
const char kLateBytesLost[] = "bytes of the local side after the tunnel side's orderly end reached nobody known to read them";
const char kWaitingBytesLost[] =
    "bytes of the local side still waited for the tunnel side after its orderly end, and it took none of them for the limit";
const char kResetAfterItsEnd[] =
    "the tunnel side's connection was reset after its orderly end: it closed with bytes of the local side unread";
const char kOwnFinUnacknowledged[] =
    "the tunnel side's connection did not acknowledge our end after its orderly end within its bound: its reset for bytes of the local side left unread would not be seen";

// The grace after the gateway's orderly end: this many of its connection's round trips, within
// the bounds below. The most is a third of the stall limit.
constexpr unsigned long long kCloseGraceRoundTrips = 3;
constexpr unsigned long long kCloseGraceLeastMs = 200;
constexpr unsigned long long kCloseGraceMostMs = 10000;
// How long after the gateway's last segment our FIN waits (ownFinAfterGatewaysLastSegmentMs):
// the least time-out a TCP that keeps the standard's rules waits beyond its smoothed round trip,
// or this many of the gaps in the gateway's answer where that is more; then two round trips of
// the probe, and the margin for its close to follow our answer; within the most.
constexpr unsigned long long kGatewayLeastTimeoutMs = 1000;
constexpr unsigned long long kAnswerGapsPerTimeout = 4;
constexpr unsigned long long kOwnFinMarginMs = 100;
constexpr unsigned long long kOwnFinAfterGatewayEndMostMs = 10000;
// Once the probe is due, its answer is looked for this often: each look tells when it came.
constexpr unsigned long long kProbeLookMs = 50;
// The kernel's clock ticks a few milliseconds at a time, and its keepalive timer may fire a
// tick early: a segment this close before the probe's due time may be its answer.
constexpr unsigned long long kKernelTickMs = 10;
// How long our FIN may wait for its acknowledgement, from when it went, whatever the local side
// does: nothing after it tells whether the gateway reset.
constexpr unsigned long long kOwnFinAcknowledgedMostMs = 10000;
// After our FIN's acknowledgement: a gateway that closes in answer to our FIN, with bytes of
// ours unread, resets this soon after that acknowledgement.
constexpr unsigned long long kAfterOwnFinAcknowledgedMs = 200;

bool hasEnded(const PassSide& side)
{
    return side.state == State::Ended || side.state == State::Gone;
}

// Milliseconds left of a limit that started at `since`: 0 once it has run out.
unsigned long long leftOf(unsigned long long since, unsigned long long now, unsigned long long limit)
{
    const unsigned long long passed = now > since ? now - since : 0;
    return passed >= limit ? 0 : limit - passed;
}

class Verdict
{
public:
    explicit Verdict(const PassRecord& record)
    {
        // An end goes on once, before anything else the answer says: a local peer that gets
        // the gateway's whole stream keeps its FIN whatever fails after it.
        // What the pump still holds of the gateway's stream goes first.
        const bool gatewayEndDue = record.gateway.state == State::Ended && !record.gateway.endPassedOn;
        m_verdict.passGatewayEnd = gatewayEndDue && record.heldForLocal == 0;
        m_gatewayEndWithheld = gatewayEndDue && !m_verdict.passGatewayEnd;
        // Nothing goes to the gateway side after our FIN.
        m_verdict.passLocalEnd = hasEnded(record.local) && !record.local.endPassedOn && record.ownFinSentMs == 0;
    }
    PassVerdict goOn() const { return m_verdict; }
    // Goes on, and the local side's end waits too.
    PassVerdict holdLocalEnd()
    {
        m_verdict.passLocalEnd = false;
        return m_verdict;
    }
    void sendOwnFin() { m_verdict.sendOwnFin = true; }
    PassVerdict inOrder()
    {
        m_verdict.step = PassStep::EndInOrder;
        return m_verdict;
    }
    // A failed pass; `resetLocal` when the local connection must not look complete, as it must
    // not either when the gateway ended but its end cannot follow what the pump still holds.
    PassVerdict failed(int cause, bool resetLocal, const char* why)
    {
        m_verdict.step = PassStep::EndFailed;
        m_verdict.cause = cause;
        m_verdict.resetLocal = resetLocal || m_gatewayEndWithheld;
        m_verdict.why = why;
        // Nothing goes on to a connection that is to be reset.
        m_verdict.passGatewayEnd = m_verdict.passGatewayEnd && !resetLocal;
        return m_verdict;
    }
    PassVerdict reconnect(const char* why)
    {
        m_verdict.step = PassStep::EndForReconnect;
        m_verdict.why = why;
        // The local peer stays for the next tunnel: it gets no end.
        m_verdict.passGatewayEnd = false;
        return m_verdict;
    }
    // A limit that runs with `left` milliseconds to go.
    void runs(unsigned long long left)
    {
        m_verdict.recheckInMs = static_cast<unsigned>(std::min<unsigned long long>(m_verdict.recheckInMs, left));
    }

private:
    PassVerdict m_verdict;
    bool m_gatewayEndWithheld = false;
};

// Milliseconds until our FIN may go after a TCP gateway's orderly end, as PassEnd.h's rule
// says: 0 once it may.
unsigned long long ownFinLeftMs(const PassRecord& record, unsigned long long nowMs)
{
    const unsigned long long from =
        std::max({record.gateway.endedAtMs, record.gatewayFinMs, record.gatewayLastSegmentMs});
    unsigned long long wait = kOwnFinAfterGatewayEndMostMs;
    if (record.probeAnsweredMs != 0) {
        const unsigned long long due = record.probeDueMs;
        const unsigned long long probeRoundTrip = record.probeAnsweredMs > due ? record.probeAnsweredMs - due : 0;
        const unsigned long long answerLength =
            record.gateway.endedAtMs > record.answerBeganMs ? record.gateway.endedAtMs - record.answerBeganMs : 0;
        const unsigned long long receiveRoundTrip = std::min(record.receiveRoundTripMs, probeRoundTrip + answerLength);
        wait = ownFinAfterGatewaysLastSegmentMs(std::max(probeRoundTrip, receiveRoundTrip), record.answerGapMs);
    }
    return leftOf(from, nowMs, wait);
}

// The gateway side ended in order, reconnection off, and neither side failed nor ran out of
// its limit: the local connection has its FIN after the gateway's whole stream. What the local
// side sent after that end, or what a write into the gateway could not carry, is lost: nothing
// in TLS or TCP confirms that a gateway reads after its close notification (one that
// half-closed and reads on is failed falsely); so is what it got after its last bytes when it
// then ended without a word while the local side was open, what a gateway that closed with
// bytes of ours unread answered with its reset, and what came for a packet peer that had gone.
// What the local side sent before the end must have left our socket for the gateway. Then the
// pass ends with the local side's end, with a failed write, or once the local side falls quiet
// (the host then settles whatever it still sends); but not within the grace after the gateway's
// end: a gateway that closes with an upload unread resets its connection a moment after its
// end, and only a reset that comes before the pass ends tells that. On a TCP gateway side
// that grace follows the round trip measured at the pass's end, by our FIN, which goes once the
// local side has ended or fallen quiet: that quiet stands, and what the local side sends after
// our FIN is lost as well.
PassVerdict afterGatewaysEnd(const PassRecord& record, unsigned long long nowMs, Verdict& verdict)
{
    const PassSide& local = record.local;
    // The probe's answer is looked for from when it is due, whatever holds our FIN meanwhile:
    // the kernel probes again a second after that answer, and a look after that would time the
    // later one.
    const bool probeOut = record.probeAskedMs != 0 && record.probeAnsweredMs == 0 && record.ownFinSentMs == 0;
    if (probeOut && record.gatewayIsTcp)
        verdict.runs(nowMs < record.probeDueMs ? record.probeDueMs - nowMs : kProbeLookMs);
    if (record.heldForLocal != 0)
        return verdict.holdLocalEnd();
    if (record.gatewayResetAfterItsEnd)
        return verdict.failed(EPIPE, false, kResetAfterItsEnd);
    if (!hasEnded(local) && !record.gatewayWriteFailed && !record.idle && record.ownFinSentMs == 0)
        return verdict.holdLocalEnd();
    if (record.lateBytes != 0 || record.gatewayWriteFailed)
        return verdict.failed(EPIPE, false, kLateBytesLost);
    if (record.unansweredAtGatewayEnd != 0)
        return verdict.failed(EPIPE, false, kUnansweredBytesLost);
    if (record.droppedBytes != 0)
        return verdict.failed(EPIPE, false, kGatewayBytesDropped);
    if (record.gateway.waitingSinceMs != 0)
        return verdict.holdLocalEnd();
    // A local side's end that went on before the gateway's was a close notification, which a
    // gateway that closed without reading it resets for: no reset after it tells anything,
    // and no grace follows. On any other TCP gateway side the grace is measured now: our FIN
    // goes in place of the local side's end (see gatewayCloseGraceMs).
    if (!record.gatewayIsTcp || local.endPassedOn)
        return verdict.inOrder();
    if (record.ownFinSentMs == 0) {
        const unsigned long long left = ownFinLeftMs(record, nowMs);
        if (left == 0)
            verdict.sendOwnFin();
        else
            verdict.runs(left);
        return verdict.holdLocalEnd();
    }
    const unsigned long long sentAt = record.ownFinSentMs;
    const unsigned long long acknowledgedAt = record.ownFinAcknowledgedMs;
    if (acknowledgedAt == 0) {
        const unsigned long long left = leftOf(sentAt, nowMs, kOwnFinAcknowledgedMostMs);
        if (left == 0)
            return verdict.failed(EPIPE, false, kOwnFinUnacknowledged);
        verdict.runs(left);
        return verdict.holdLocalEnd();
    }
    const unsigned long long roundTrip = acknowledgedAt > sentAt ? acknowledgedAt - sentAt : 0;
    const unsigned long long left = std::max(leftOf(record.gateway.endedAtMs, nowMs, gatewayCloseGraceMs(roundTrip)),
                                             leftOf(acknowledgedAt, nowMs, kAfterOwnFinAcknowledgedMs));
    if (left != 0) {
        verdict.runs(left);
        return verdict.holdLocalEnd();
    }
    return verdict.inOrder();
}

}  // namespace

unsigned gatewayCloseGraceMs(unsigned long long roundTripMs)
{
    const unsigned long long graceMs = kCloseGraceRoundTrips * std::min(roundTripMs, kCloseGraceMostMs);
    return static_cast<unsigned>(std::min(std::max(graceMs, kCloseGraceLeastMs), kCloseGraceMostMs));
}

unsigned ownFinAfterGatewaysLastSegmentMs(unsigned long long roundTripMs, unsigned long long answerGapMs)
{
    const unsigned long long most = kOwnFinAfterGatewayEndMostMs;
    const unsigned long long timeoutMs =
        std::max(kGatewayLeastTimeoutMs, kAnswerGapsPerTimeout * std::min(answerGapMs, most));
    const unsigned long long waitMs = timeoutMs + 2 * std::min(roundTripMs, most) + kOwnFinMarginMs;
    return static_cast<unsigned>(std::min(waitMs, most));
}

void noteGatewayBytes(PassRecord& record, unsigned long long nowMs, bool afterLocalBytes)
{
    const unsigned long long lastGave = record.gateway.lastGaveMs;
    const unsigned long long gap = nowMs > lastGave ? nowMs - lastGave : 0;
    if (afterLocalBytes || lastGave == 0 || gap >= kGatewayPauseMs) {
        record.answerBeganMs = nowMs;
        record.answerGapMs = 0;
    } else {
        record.answerGapMs = std::max(record.answerGapMs, gap);
    }
    record.gateway.lastGaveMs = nowMs;
}

bool noteGatewayConnectionLook(PassRecord& record, const GatewayConnectionLook& look)
{
    if (record.ownFinSentMs != 0)
        return false;
    // A time the look could not read, or one ahead of it, tells nothing but a FIN that came.
    const bool timed = look.lastSegmentMs != 0 && look.lastSegmentMs <= look.atMs;
    const unsigned long long segment = timed ? look.lastSegmentMs : look.atMs;
    const bool probeOut = record.probeAskedMs != 0 && record.probeAnsweredMs == 0;
    const auto ownSegment = [&record, probeOut](unsigned long long at) {
        record.gatewayLastSegmentMs = std::max(record.gatewayLastSegmentMs, at);
        // The kernel counts the quiet before its probe from the gateway's last segment.
        if (probeOut)
            record.probeDueMs = std::max(record.probeDueMs, at + kGatewayProbeQuietMs);
    };
    if (look.finCame && record.gatewayFinMs == 0) {
        record.gatewayFinMs = segment;
        ownSegment(segment);
        return false;
    }
    // The same segment read at two looks may differ by the kernel's tick: only one later than
    // that is another.
    if (!timed || segment <= record.gatewayLastSegmentMs + kKernelTickMs ||
        segment <= record.probeAnsweredMs + kKernelTickMs)
        return false;
    if (!probeOut) {
        // The probes stopped with the answer (or never ran): whatever comes is the gateway's.
        ownSegment(segment);
        return false;
    }
    // No probe leaves while bytes of ours are unacknowledged, and the quiet counts from the
    // acknowledgement that empties the queue: a segment before then is no answer.
    if (record.gateway.waitingSinceMs != 0) {
        ownSegment(segment);
        record.probeDueMs = std::max(record.probeDueMs, look.atMs + kGatewayProbeQuietMs);
        return false;
    }
    if (segment + kKernelTickMs < record.probeDueMs) {
        ownSegment(segment);
        return false;
    }
    // Should a segment of the gateway's own come first, the round trip errs short by what was
    // left of it; after its end and before its FIN, though, its TCP sends one only to take
    // bytes of ours (bytes that waited, above, or late bytes, which fail the pass) or to open
    // its window as it reads what we sent, which leaves nothing unread to reset for.
    record.probeAnsweredMs = segment;
    return true;
}

PassVerdict decidePass(const PassRecord& record, unsigned long long nowMs, unsigned stallLimitMs)
{
    const PassSide& local = record.local;
    const PassSide& gateway = record.gateway;
    Verdict verdict(record);
    if (record.stopped) {
        PassVerdict stopped;
        stopped.step = PassStep::Stopped;
        return stopped;
    }
    // The gateway side broke off: its stream may be cut anywhere, so the local byte stream must
    // not end with the FIN of a complete one. A PPP stack's packets survive a new link. So
    // does one that missed its heartbeat (more than the limit without a byte), and one whose
    // failed write has no orderly end behind it.
    // Its cause is the gateway side's own error, where the pump noted one, else 0: its channel's
    // last error then tells it (a reset, a record that failed its check; a socket channel that
    // found its connection failed and closed it, whose descriptor the pump then finds gone,
    // keeps why). Where that channel has none either, nothing the pass saw names a cause, and
    // none is given: a read, a write or a push step that failed without a word of its
    // channel's, as the end of a PPP link that the gateway's PPP end ended while its
    // connection stayed.
    const bool brokeOff = gateway.state == State::Failed ||
                          (gateway.state == State::Open && record.gatewayWriteFailed && record.gatewayGaveNothingMore);
    if (brokeOff)
        return record.reconnect ? verdict.reconnect(kGatewayBroke) : verdict.failed(gateway.error, true, kGatewayBroke);
    // A missed heartbeat is a limit run out, named as the stall limit is.
    if (record.heartbeatLimitMs != 0 && gateway.state == State::Open) {
        const unsigned long long left = leftOf(std::max(gateway.lastGaveMs, record.startedAtMs), nowMs,
                                               record.heartbeatLimitMs + 1ULL);
        if (left == 0)
            return record.reconnect ? verdict.reconnect(kPassHeartbeatMissed)
                                    : verdict.failed(ETIMEDOUT, true, kPassHeartbeatMissed);
        verdict.runs(left);
    }
    if (gateway.state == State::Ended && record.reconnect)
        return verdict.reconnect(kGatewayEndedForReconnect);
    // What the gateway sent that the local side did not take is lost.
    if (local.state == State::Failed)
        return verdict.failed(local.error != 0 ? reportedConnectionError(local.error) : ECONNRESET, true,
                              kLocalFailed);

    // Bytes that wait for a side count against its limit until it takes some.
    if (gateway.waitingSinceMs != 0) {
        const unsigned long long left = leftOf(gateway.waitingSinceMs, nowMs, stallLimitMs);
        if (left == 0 && gateway.state == State::Ended)
            return verdict.failed(EPIPE, false, kWaitingBytesLost);
        if (left == 0)
            return record.reconnect ? verdict.reconnect(kGatewayTookNothing)
                                    : verdict.failed(ETIMEDOUT, true, kGatewayTookNothing);
        verdict.runs(left);
    }
    if (local.waitingSinceMs != 0) {
        const unsigned long long left = leftOf(local.waitingSinceMs, nowMs, stallLimitMs);
        if (left == 0)
            return verdict.failed(ETIMEDOUT, true, kLocalTookNothing);
        verdict.runs(left);
    }

    if (gateway.state == State::Ended)
        return afterGatewaysEnd(record, nowMs, verdict);

    // The local side's end went on: the gateway has the limit to answer or end, counted from
    // its last answer, or from when the local side last took some of it; never while the local
    // side has still to take some (that is the local side's limit). A packet peer that went
    // away takes nothing: what the gateway still sends is no answer.
    if (hasEnded(local) && (local.state == State::Gone || local.waitingSinceMs == 0)) {
        const unsigned long long since =
            local.state == State::Gone ? local.endedAtMs
                                       : std::max({gateway.lastGaveMs, local.lastTookMs, local.endedAtMs});
        const unsigned long long left = leftOf(since, nowMs, stallLimitMs);
        if (left == 0)
            return verdict.failed(ETIMEDOUT, true, kGatewaySilent);
        verdict.runs(left);
    }
    return verdict.goOn();
}
