// decidePass as the table of CHANNEL_STACKS.md, without sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "PassEnd.h"

namespace {

using State = PassSide::State;

constexpr unsigned kLimit = 30000;
// The pump's clock when the row is asked; every time of a row is before it.
constexpr unsigned long long kNow = 1000000;

PassSide Side(State state, unsigned long long endedAt = 0)
{
    PassSide side;
    side.state = state;
    side.endedAtMs = endedAt;
    return side;
}

const char* StepName(PassStep step)
{
    switch (step) {
    case PassStep::GoOn:
        return "go on";
    case PassStep::EndInOrder:
        return "end in order";
    case PassStep::EndFailed:
        return "end failed";
    case PassStep::EndForReconnect:
        return "end for reconnection";
    case PassStep::Stopped:
        return "stopped";
    }
    return "?";
}

struct Expected
{
    PassStep step;
    int cause = 0;
    bool resetLocal = false;
    bool passGatewayEnd = false;
    bool passLocalEnd = false;
    bool sendOwnFin = false;
};

struct Row
{
    const char* name;
    PassRecord record;
    Expected expected;
};

PassRecord Record(PassSide local, PassSide gateway)
{
    PassRecord record;
    record.local = local;
    record.gateway = gateway;
    return record;
}

template <class Change>
PassRecord With(PassRecord record, Change change)
{
    change(record);
    return record;
}

// The gateway side a TCP connection, and our FIN after its end sent `sentAgo` ms before the
// row is asked and acknowledged `roundTrip` ms after that (0: not sent, not acknowledged).
PassRecord OverTcp(PassRecord record, unsigned long long sentAgo = 0, unsigned long long roundTrip = 0)
{
    record.gatewayIsTcp = true;
    record.ownFinSentMs = sentAgo != 0 ? kNow - sentAgo : 0;
    record.ownFinAcknowledgedMs = sentAgo != 0 && roundTrip != 0 ? record.ownFinSentMs + roundTrip : 0;
    return record;
}

// The gateway ended `endedAgo` ms before the row is asked, and our TCP's probe, asked for then,
// was due kGatewayProbeQuietMs later, or `putOffBy` ms later still by its FIN, which came
// `putOffBy` ms after its end; its answer came kRtt ms after that (none where `answered` is
// false), and the reads of the gateway's last answer lay at most `gap` ms apart.
constexpr unsigned long long kRtt = 200;
PassRecord Probed(PassRecord record, unsigned long long endedAgo, bool answered = true, unsigned long long gap = 0,
                  unsigned long long putOffBy = 0)
{
    record.gateway.endedAtMs = kNow - endedAgo;
    record.probeAskedMs = record.gateway.endedAtMs;
    record.probeDueMs = record.probeAskedMs + kGatewayProbeQuietMs + putOffBy;
    record.probeAnsweredMs = answered ? record.probeDueMs + kRtt : 0;
    record.answerGapMs = gap;
    if (putOffBy != 0)
        record.gatewayFinMs = record.gatewayLastSegmentMs = record.gateway.endedAtMs + putOffBy;
    return record;
}

// How long after the gateway's end our FIN waits in Probed's rows.
unsigned long long OwnFinAfterEnd(unsigned long long gap = 0, unsigned long long putOffBy = 0)
{
    return putOffBy + ownFinAfterGatewaysLastSegmentMs(kRtt, gap);
}

}  // namespace

TEST(PassEnd, DecidesAsTheTableSays)
{
    const PassSide open = Side(State::Open);
    PassSide failedLocal = Side(State::Failed);
    failedLocal.error = ECONNRESET;
    PassSide resetAfterItsFin = Side(State::Failed);
    resetAfterItsFin.error = EPIPE;
    PassSide gatewayEnded = Side(State::Ended, kNow - 10);
    PassSide gatewayEndedPassed = gatewayEnded;
    gatewayEndedPassed.endPassedOn = true;
    PassSide localEnded = Side(State::Ended, kNow - 10);
    PassSide localEndedPassed = localEnded;
    localEndedPassed.endPassedOn = true;

    const Row rows[] = {
        {"both open", Record(open, open), {PassStep::GoOn}},
        {"a stop wins over any end", With(Record(failedLocal, Side(State::Failed)), [](PassRecord& r) { r.stopped = true; }),
         {PassStep::Stopped}},
        // The gateway side broke off.
        {"gateway failed", Record(open, Side(State::Failed)), {PassStep::EndFailed, 0, true}},
        {"gateway failed, reconnecting", With(Record(open, Side(State::Failed)), [](PassRecord& r) { r.reconnect = true; }),
         {PassStep::EndForReconnect}},
        {"gateway ended, reconnecting: the local peer gets no end",
         With(Record(open, gatewayEnded), [](PassRecord& r) { r.reconnect = true; }), {PassStep::EndForReconnect}},
        {"gateway failed after its end went on", Record(localEnded, Side(State::Failed)),
         {PassStep::EndFailed, 0, true, false, true}},
        // The local side failed: what the gateway sent did not arrive.
        {"local reset", Record(failedLocal, open), {PassStep::EndFailed, ECONNRESET, true}},
        {"local failed without a cause of its own", Record(Side(State::Failed), open),
         {PassStep::EndFailed, ECONNRESET, true}},
        {"local reset after its FIN, which a write meets as EPIPE", Record(resetAfterItsFin, open),
         {PassStep::EndFailed, ECONNRESET, true}},
        {"local reset after the gateway's end, before it went on", Record(failedLocal, gatewayEnded),
         {PassStep::EndFailed, ECONNRESET, true, false}},
        // The gateway's orderly end.
        {"gateway ended: its end goes on", Record(open, gatewayEnded), {PassStep::GoOn, 0, false, true}},
        {"gateway ended, the local side falls quiet",
         With(Record(open, gatewayEndedPassed), [](PassRecord& r) { r.idle = true; }), {PassStep::EndInOrder}},
        {"gateway ended, then the local side", Record(localEnded, gatewayEndedPassed),
         {PassStep::EndInOrder, 0, false, false, true}},
        {"late bytes, the local side ends",
         With(Record(localEnded, gatewayEndedPassed), [](PassRecord& r) { r.lateBytes = 1500; }),
         {PassStep::EndFailed, EPIPE, false, false, true}},
        {"late bytes, the local side falls quiet",
         With(Record(open, gatewayEndedPassed), [](PassRecord& r) { r.lateBytes = 1; r.idle = true; }),
         {PassStep::EndFailed, EPIPE}},
        {"late bytes still carried", With(Record(open, gatewayEndedPassed), [](PassRecord& r) { r.lateBytes = 1; }),
         {PassStep::GoOn}},
        {"the gateway closed with bytes of ours unread: its reset after its end",
         With(Record(localEnded, gatewayEndedPassed), [](PassRecord& r) { r.gatewayResetAfterItsEnd = true; }),
         {PassStep::EndFailed, EPIPE, false, false, true}},
        {"bytes after the gateway's last, which it ended without answering",
         With(Record(open, gatewayEndedPassed), [](PassRecord& r) { r.unansweredAtGatewayEnd = 84; r.idle = true; }),
         {PassStep::EndFailed, EPIPE}},
        {"the gateway's bytes for a packet peer that had gone",
         With(Record(Side(State::Gone, kNow - 5), gatewayEnded), [](PassRecord& r) { r.droppedBytes = 84; }),
         {PassStep::EndFailed, EPIPE, false, true, true}},
        {"a failed write behind the gateway's end: the local peer keeps the FIN",
         With(Record(open, gatewayEnded), [](PassRecord& r) { r.gatewayWriteFailed = true; }),
         {PassStep::EndFailed, EPIPE, false, true}},
        // The local side's end went on: the gateway has the limit to answer or end.
        {"local ended, the gateway silent within the limit", Record(localEndedPassed, open), {PassStep::GoOn}},
        {"local ended, the gateway silent for the limit",
         Record(Side(State::Ended, kNow - kLimit), open), {PassStep::EndFailed, ETIMEDOUT, true, false, true}},
        {"local ended, the gateway answered since",
         With(Record(Side(State::Ended, kNow - 2 * kLimit), open), [](PassRecord& r) { r.gateway.lastGaveMs = kNow - 1; }),
         {PassStep::GoOn, 0, false, false, true}},
        {"local ended and slow to take the answer: its limit, not the gateway's",
         With(Record(Side(State::Ended, kNow - 2 * kLimit), open),
              [](PassRecord& r) { r.local.waitingSinceMs = kNow - 1; }),
         {PassStep::GoOn, 0, false, false, true}},
        {"a packet peer gone: what the gateway still sends is no answer",
         With(Record(Side(State::Gone, kNow - kLimit), open), [](PassRecord& r) { r.gateway.lastGaveMs = kNow - 1; }),
         {PassStep::EndFailed, ETIMEDOUT, true, false, true}},
        {"a packet peer gone, the gateway ends", Record(Side(State::Gone, kNow - 5), gatewayEnded),
         {PassStep::EndInOrder, 0, false, true, true}},
        // A side that takes nothing while bytes wait for it.
        {"the gateway takes nothing within the limit",
         With(Record(open, open), [](PassRecord& r) { r.gateway.waitingSinceMs = kNow - kLimit + 1; }), {PassStep::GoOn}},
        {"the gateway takes nothing for the limit",
         With(Record(open, open), [](PassRecord& r) { r.gateway.waitingSinceMs = kNow - kLimit; }),
         {PassStep::EndFailed, ETIMEDOUT, true}},
        {"the gateway takes nothing for the limit, reconnecting",
         With(Record(open, open), [](PassRecord& r) { r.gateway.waitingSinceMs = kNow - kLimit; r.reconnect = true; }),
         {PassStep::EndForReconnect}},
        {"an ended gateway takes nothing of late bytes",
         With(Record(open, gatewayEndedPassed), [](PassRecord& r) { r.gateway.waitingSinceMs = kNow - kLimit; }),
         {PassStep::EndFailed, EPIPE}},
        {"the local side takes nothing for the limit",
         With(Record(open, open), [](PassRecord& r) { r.local.waitingSinceMs = kNow - kLimit; }),
         {PassStep::EndFailed, ETIMEDOUT, true}},
        {"the local side takes nothing for the limit after the gateway's end went on to it",
         With(Record(open, gatewayEndedPassed), [](PassRecord& r) { r.local.waitingSinceMs = kNow - kLimit; }),
         {PassStep::EndFailed, ETIMEDOUT, true}},
        {"local ended long ago and took some of the answer since: the gateway's limit runs from that",
         With(Record(Side(State::Ended, kNow - 2 * kLimit), open),
              [](PassRecord& r) {
                  r.local.endPassedOn = true;
                  r.gateway.lastGaveMs = kNow - 2 * kLimit;
                  r.local.lastTookMs = kNow - 1;
              }),
         {PassStep::GoOn}},
        // Bytes of ours that still wait for a gateway that ended: they drain first.
        {"the gateway ended with bytes of ours still in its queue",
         With(Record(localEnded, gatewayEndedPassed), [](PassRecord& r) { r.gateway.waitingSinceMs = kNow - 1; }),
         {PassStep::GoOn}},
        {"the gateway ended with bytes of ours in its queue that it takes none of for the limit",
         With(Record(localEnded, gatewayEnded), [](PassRecord& r) { r.gateway.waitingSinceMs = kNow - kLimit; }),
         {PassStep::EndFailed, EPIPE, false, true, true}},
        {"its reset after its end fails the run at once, the local side still open",
         With(Record(open, gatewayEndedPassed), [](PassRecord& r) { r.gatewayResetAfterItsEnd = true; }),
         {PassStep::EndFailed, EPIPE}},
        // A TCP gateway's end: once the local side ended or fell quiet with nothing lost, and
        // once the gateway's TCP could have sent its FIN again and had our answer (which our
        // TCP's probe of the gateway's, answered, times), our FIN goes in place of the local
        // side's end, and the time to its acknowledgement sizes the grace after that end in
        // which the gateway's connection may show a reset.
        {"a TCP gateway ended, the local side still open: our FIN waits for it",
         Probed(OverTcp(Record(open, gatewayEnded)), 5000), {PassStep::GoOn, 0, false, true}},
        {"local ended soon after the gateway: our FIN waits", OverTcp(Record(localEnded, gatewayEndedPassed)),
         {PassStep::GoOn}},
        {"the probe not answered yet: our FIN waits", Probed(OverTcp(Record(localEnded, gatewayEndedPassed)), 9999, false),
         {PassStep::GoOn}},
        {"the probe not answered within 10 s of the gateway's end: our FIN goes",
         Probed(OverTcp(Record(localEnded, gatewayEndedPassed)), 10000, false),
         {PassStep::GoOn, 0, false, false, false, true}},
        {"no probe could be asked for: our FIN goes 10 s after the gateway's end",
         With(OverTcp(Record(localEnded, gatewayEndedPassed)), [](PassRecord& r) { r.gateway.endedAtMs = kNow - 10000; }),
         {PassStep::GoOn, 0, false, false, false, true}},
        {"answered, within the gateway's least time-out, two round trips and the margin: our FIN waits",
         Probed(OverTcp(Record(localEnded, gatewayEndedPassed)), OwnFinAfterEnd() - 1), {PassStep::GoOn}},
        {"past them: our FIN goes", Probed(OverTcp(Record(localEnded, gatewayEndedPassed)), OwnFinAfterEnd()),
         {PassStep::GoOn, 0, false, false, false, true}},
        {"an answer whose reads lay far apart: its gaps in place of the least time-out",
         Probed(OverTcp(Record(localEnded, gatewayEndedPassed)), OwnFinAfterEnd(400) - 1, true, 400), {PassStep::GoOn}},
        {"past them: our FIN goes", Probed(OverTcp(Record(localEnded, gatewayEndedPassed)), OwnFinAfterEnd(400), true, 400),
         {PassStep::GoOn, 0, false, false, false, true}},
        {"the gateway's FIN came after its end and put the probe off: our FIN waits from that FIN",
         Probed(OverTcp(Record(localEnded, gatewayEndedPassed)), OwnFinAfterEnd(0, 3000) - 1, true, 0, 3000),
         {PassStep::GoOn}},
        {"past them: our FIN goes",
         Probed(OverTcp(Record(localEnded, gatewayEndedPassed)), OwnFinAfterEnd(0, 3000), true, 0, 3000),
         {PassStep::GoOn, 0, false, false, false, true}},
        {"the local side falls quiet: our FIN goes",
         With(Probed(OverTcp(Record(open, gatewayEndedPassed)), 5000), [](PassRecord& r) { r.idle = true; }),
         {PassStep::GoOn, 0, false, false, false, true}},
        {"our FIN waits behind bytes of ours in its queue",
         With(OverTcp(Record(localEnded, gatewayEndedPassed)), [](PassRecord& r) {
             r.gateway.endedAtMs = kNow - 200;
             r.gateway.waitingSinceMs = kNow - 1;
         }),
         {PassStep::GoOn}},
        {"bytes lost after the gateway's end: no FIN of ours, the local side's end goes on",
         With(OverTcp(Record(localEnded, gatewayEndedPassed)), [](PassRecord& r) { r.gateway.endedAtMs = kNow - 200; r.lateBytes = 1; }),
         {PassStep::EndFailed, EPIPE, false, false, true}},
        {"local ended, our FIN not acknowledged yet", OverTcp(Record(localEnded, gatewayEndedPassed), 9999),
         {PassStep::GoOn}},
        {"local ended within the grace of the round trip measured, counted from the gateway's end",
         With(OverTcp(Record(localEnded, gatewayEndedPassed), 2000, 1000), [](PassRecord& r) { r.gateway.endedAtMs = kNow - 2999; }),
         {PassStep::GoOn}},
        {"local ended, the grace over",
         With(OverTcp(Record(localEnded, gatewayEndedPassed), 2000, 1000), [](PassRecord& r) { r.gateway.endedAtMs = kNow - 3000; }),
         {PassStep::EndInOrder}},
        {"the grace over, our FIN not acknowledged yet",
         With(OverTcp(Record(localEnded, gatewayEndedPassed), 500), [](PassRecord& r) { r.gateway.endedAtMs = kNow - 3000; }),
         {PassStep::GoOn}},
        {"our FIN not acknowledged within 10 s: a reset would go unseen",
         OverTcp(Record(localEnded, gatewayEndedPassed), 10000), {PassStep::EndFailed, EPIPE}},
        // The local side's quiet that let our FIN go stands, and 10 s from our FIN bound the
        // pass whatever it does: what it sends later is lost.
        {"the local side open and busy after our FIN, which is not acknowledged yet",
         OverTcp(Record(open, gatewayEndedPassed), 9999), {PassStep::GoOn}},
        {"the local side open and busy after our FIN, which is not acknowledged within 10 s",
         OverTcp(Record(open, gatewayEndedPassed), 10000), {PassStep::EndFailed, EPIPE}},
        {"the local side open and busy after our FIN, the grace over: no second quiet turn",
         With(OverTcp(Record(open, gatewayEndedPassed), 2000, 1000), [](PassRecord& r) { r.gateway.endedAtMs = kNow - 3000; }),
         {PassStep::EndInOrder}},
        {"the local side sends after our FIN", With(OverTcp(Record(open, gatewayEndedPassed), 2000, 1000), [](PassRecord& r) {
             r.gateway.endedAtMs = kNow - 3000;
             r.lateBytes = 1;
         }),
         {PassStep::EndFailed, EPIPE}},
        // A gateway that closes in answer to our FIN resets a moment after its acknowledgement.
        {"the grace over, a slow path: 200 ms after our FIN's acknowledgement, not a round trip",
         With(OverTcp(Record(localEnded, gatewayEndedPassed), 1199, 1000), [](PassRecord& r) { r.gateway.endedAtMs = kNow - 9000; }),
         {PassStep::GoOn}},
        {"past them",
         With(OverTcp(Record(localEnded, gatewayEndedPassed), 1200, 1000), [](PassRecord& r) { r.gateway.endedAtMs = kNow - 9000; }),
         {PassStep::EndInOrder}},
        {"the grace over, within 200 ms after our FIN's acknowledgement on a short path",
         With(OverTcp(Record(localEnded, gatewayEndedPassed), 200, 1), [](PassRecord& r) { r.gateway.endedAtMs = kNow - 9000; }),
         {PassStep::GoOn}},
        {"the grace over, 200 ms after our FIN's acknowledgement",
         With(OverTcp(Record(localEnded, gatewayEndedPassed), 201, 1), [](PassRecord& r) { r.gateway.endedAtMs = kNow - 9000; }),
         {PassStep::EndInOrder}},
        {"its reset in answer to our FIN", With(OverTcp(Record(localEnded, gatewayEndedPassed), 5),
                                                [](PassRecord& r) { r.gatewayResetAfterItsEnd = true; }),
         {PassStep::EndFailed, EPIPE}},
        {"local end went on before the gateway's end: no FIN, no grace", OverTcp(Record(localEndedPassed, gatewayEndedPassed)),
         {PassStep::EndInOrder}},
        {"a TCP gateway ended, reconnecting: the link ends, and no FIN goes",
         With(OverTcp(Record(open, gatewayEnded)), [](PassRecord& r) { r.reconnect = true; r.gateway.endedAtMs = kNow - 200; }),
         {PassStep::EndForReconnect}},
        // What the pump holds for the local side goes before the gateway's end.
        {"the gateway's bytes still held for the local side",
         With(Record(localEnded, gatewayEnded), [](PassRecord& r) { r.heldForLocal = 100; }), {PassStep::GoOn}},
        {"the gateway's end cannot follow what is held: a failure resets",
         With(Record(open, gatewayEnded),
              [](PassRecord& r) { r.heldForLocal = 100; r.gateway.waitingSinceMs = kNow - kLimit; }),
         {PassStep::EndFailed, EPIPE, true}},
        // A failed write, and what the gateway side gave after it.
        {"a failed write, the gateway side gives on", With(Record(open, open), [](PassRecord& r) { r.gatewayWriteFailed = true; }),
         {PassStep::GoOn}},
        {"a failed write, then nothing more from the gateway side",
         With(Record(open, open), [](PassRecord& r) { r.gatewayWriteFailed = r.gatewayGaveNothingMore = true; }),
         {PassStep::EndFailed, 0, true}},
        // A gateway side with a heartbeat.
        {"the heartbeat within its limit",
         With(Record(open, open),
              [](PassRecord& r) { r.heartbeatLimitMs = 150; r.startedAtMs = kNow - 1000; r.gateway.lastGaveMs = kNow - 150; }),
         {PassStep::GoOn}},
        {"the heartbeat missed: named as the other limits of the pass are",
         With(Record(open, open), [](PassRecord& r) { r.heartbeatLimitMs = 150; r.startedAtMs = kNow - 151; }),
         {PassStep::EndFailed, ETIMEDOUT, true}},
        {"the heartbeat missed, reconnecting",
         With(Record(open, open),
              [](PassRecord& r) { r.heartbeatLimitMs = 150; r.startedAtMs = kNow - 151; r.reconnect = true; }),
         {PassStep::EndForReconnect}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const PassVerdict verdict = decidePass(row.record, kNow, kLimit);
        EXPECT_STREQ(StepName(row.expected.step), StepName(verdict.step));
        EXPECT_EQ(row.expected.cause, verdict.cause);
        EXPECT_EQ(row.expected.resetLocal, verdict.resetLocal);
        EXPECT_EQ(row.expected.passGatewayEnd, verdict.passGatewayEnd);
        EXPECT_EQ(row.expected.passLocalEnd, verdict.passLocalEnd);
        EXPECT_EQ(row.expected.sendOwnFin, verdict.sendOwnFin);
    }
}

// While a limit runs, the pump is told when to look again: the earliest limit to run out.
TEST(PassEnd, TheEarliestRunningLimitSetsTheNextLook)
{
    PassRecord record = Record(Side(State::Ended, kNow - 10000), Side(State::Open));
    EXPECT_EQ(20000u, decidePass(record, kNow, kLimit).recheckInMs);
    record.gateway.waitingSinceMs = kNow - 25000;
    EXPECT_EQ(5000u, decidePass(record, kNow, kLimit).recheckInMs);
    EXPECT_EQ(UINT_MAX, decidePass(Record(Side(State::Open), Side(State::Open)), kNow, kLimit).recheckInMs);
    // The wait of our FIN after the gateway's end (for the probe to be due, then looks for its
    // answer, then the rest of the wait; without a probe, the most), its acknowledgement's
    // most, the grace after the gateway's end and the wait after that acknowledgement, and the
    // heartbeat's limit.
    const PassRecord ended = Record(Side(State::Ended, kNow - 5), Side(State::Ended, kNow - 30));
    EXPECT_EQ(9970u, decidePass(OverTcp(ended), kNow, kLimit).recheckInMs);
    EXPECT_EQ(970u, decidePass(Probed(OverTcp(ended), 30, false), kNow, kLimit).recheckInMs);
    EXPECT_EQ(50u, decidePass(Probed(OverTcp(ended), 1030, false), kNow, kLimit).recheckInMs);
    // Also while something else holds our FIN: a local side open and busy, bytes held for it.
    const PassRecord busy = Record(Side(State::Open), Side(State::Ended));
    EXPECT_EQ(50u, decidePass(Probed(OverTcp(busy), 1030, false), kNow, kLimit).recheckInMs);
    EXPECT_EQ(50u, decidePass(With(Probed(OverTcp(busy), 1030, false), [](PassRecord& r) { r.heldForLocal = 1; }), kNow,
                              kLimit)
                       .recheckInMs);
    EXPECT_EQ(OwnFinAfterEnd() - 1300, decidePass(Probed(OverTcp(ended), 1300), kNow, kLimit).recheckInMs);
    EXPECT_EQ(9970u, decidePass(OverTcp(ended, 30), kNow, kLimit).recheckInMs);
    EXPECT_EQ(180u, decidePass(OverTcp(ended, 30, 10), kNow, kLimit).recheckInMs);
    const PassRecord slow = OverTcp(Record(Side(State::Ended, kNow - 5), Side(State::Ended, kNow - 1600)), 1500, 1000);
    EXPECT_EQ(1400u, decidePass(slow, kNow, kLimit).recheckInMs);
    PassRecord heartbeat = Record(Side(State::Open), Side(State::Open));
    heartbeat.heartbeatLimitMs = 150;
    heartbeat.startedAtMs = kNow - 100;
    EXPECT_EQ(51u, decidePass(heartbeat, kNow, kLimit).recheckInMs);
}

// The grace after the gateway's end follows the round trip measured there, three of them: a
// gateway that closes with an upload unread resets a round trip after its end, also on a path
// of half a second or more (a satellite link, a mobile uplink whose queue the upload filled).
TEST(PassEnd, TheGraceAfterTheGatewaysEndFollowsItsRoundTrip)
{
    struct Case
    {
        unsigned long long roundTripMs;
        unsigned graceMs;
    };
    const Case cases[] = {
        {0, 200},          // loopback: the least
        {20, 200},         // a LAN
        {100, 300},
        {250, 750},
        {600, 1800},       // longer than the round trip itself
        {1500, 4500},
        {3333, 9999},
        {5000, 10000},     // the most: a third of the stall limit
        {ULLONG_MAX, 10000},
    };
    for (const Case& row : cases)
        EXPECT_EQ(row.graceMs, gatewayCloseGraceMs(row.roundTripMs)) << row.roundTripMs << " ms";
}

// Our FIN waits after the gateway's last segment until the gateway's TCP could have sent an
// unacknowledged FIN again and had our answer: the least time-out of a TCP that keeps the
// standard's rules, or four of the gaps in its answer where that is more, two round trips of
// the probe and a margin; at most 10 s.
TEST(PassEnd, OurFinWaitsForTheGatewaysRetransmissionOfItsFin)
{
    struct Case
    {
        unsigned long long roundTripMs, answerGapMs;
        unsigned waitMs;
    };
    const Case cases[] = {
        {0, 0, 1100},             // loopback
        {10, 3, 1120},            // 5 ms each way
        {200, 180, 1500},         // 100 ms each way: its flights' gaps within the least time-out
        {600, 0, 2300},           // 300 ms each way
        {10, 250, 1120},          // gaps of a quarter of the least time-out
        {10, 400, 1720},          // a download path whose queue came and went by 0.4 s
        {5000, 0, 10000},         // the most
        {0, 5000, 10000},
        {ULLONG_MAX, ULLONG_MAX, 10000},
    };
    for (const Case& row : cases)
        EXPECT_EQ(row.waitMs, ownFinAfterGatewaysLastSegmentMs(row.roundTripMs, row.answerGapMs))
            << row.roundTripMs << " ms, " << row.answerGapMs << " ms";
}

// A gateway's TCP after its orderly end, to the millisecond, as the pump's looks meet it: its
// end's segment at kGatewayEnd, its FIN at `finAt` (never: 0), and our TCP's keepalive probes,
// asked for at the end, each leaving once the gateway has been quiet for kGatewayProbeQuietMs
// and answered `probeRoundTrip` ms later (never, where they are lost), until the pump stops
// them.
constexpr unsigned long long kGatewayEnd = 10000;

class GatewayAfterItsEnd
{
public:
    GatewayAfterItsEnd(unsigned long long finAt, unsigned long long probeRoundTrip, bool probesLost)
        : m_finAt(finAt), m_probeRoundTrip(probeRoundTrip), m_probesLost(probesLost)
    {
    }
    // The kernel's millisecond `t`, after every one before it from the end on.
    void tick(unsigned long long t)
    {
        if (t == m_finAt)
            m_lastSegment = t;
        if (m_probeLeft != 0 && t == m_probeLeft + m_probeRoundTrip && !m_probesLost) {
            m_lastSegment = t;
            m_probeLeft = 0;
        }
        if (m_probing && m_probeLeft == 0 && t - m_lastSegment >= kGatewayProbeQuietMs)
            m_probeLeft = t;
    }
    bool finCame(unsigned long long t) const { return m_finAt != 0 && t >= m_finAt; }
    GatewayConnectionLook look(unsigned long long t) const
    {
        GatewayConnectionLook look;
        look.atMs = t;
        look.lastSegmentMs = m_lastSegment;
        look.finCame = finCame(t);
        return look;
    }
    void stopProbing() { m_probing = false; }

private:
    unsigned long long m_finAt, m_probeRoundTrip;
    bool m_probesLost;
    bool m_probing = true;
    unsigned long long m_lastSegment = kGatewayEnd;
    unsigned long long m_probeLeft = 0;
};

// When our FIN goes for `gateway`, `record` holding what was known at its end (the local side
// ended), the pump looking when decidePass asks it to and when the gateway's FIN wakes it.
unsigned long long OwnFinSentAt(PassRecord record, GatewayAfterItsEnd gateway)
{
    unsigned long long nextLook = kGatewayEnd;
    bool finNoted = false;
    for (unsigned long long t = kGatewayEnd; t < kGatewayEnd + 4 * kLimit; ++t) {
        gateway.tick(t);
        if (t < nextLook && (finNoted || !gateway.finCame(t)))
            continue;
        const GatewayConnectionLook look = gateway.look(t);
        finNoted = finNoted || look.finCame;
        if (noteGatewayConnectionLook(record, look))
            gateway.stopProbing();
        const PassVerdict verdict = decidePass(record, t, kLimit);
        if (verdict.sendOwnFin)
            return t;
        EXPECT_EQ(PassStep::GoOn, verdict.step);
        nextLook = t + std::max(1u, verdict.recheckInMs);
    }
    return ULLONG_MAX;
}

// Our FIN goes no sooner than the wait after the later of the gateway's end and its FIN,
// whenever that FIN came, with the larger of the probe's round trip and the receive side's,
// and no later than that wait after a probe that the FIN put off was answered: crossed over
// where the FIN falls, which round trip is the larger, and the gaps in the answer.
TEST(PassEnd, OurFinWaitsFromTheGatewaysFinWithTheLargerRoundTrip)
{
    // The receive side's estimate counts up to the probe's round trip and the answer's length.
    struct RoundTrips
    {
        const char* name;
        unsigned long long probe, receive, answerLength, gatewaysRoundTrip;
    };
    const RoundTrips roundTrips[] = {
        {"both short", 10, 0, 2000, 10},
        {"the probe's short, the receive side's long (a queue that drained)", 10, 900, 2000, 900},
        {"the probe's long, the receive side's short", 600, 100, 2000, 600},
        {"the receive side's long, spanning the gateway's pause before a short answer", 10, 2000, 5, 15},
    };
    enum class Fin
    {
        None,
        WithTheEnd,
        BeforeTheProbeIsDue,
        AsTheProbeIsDue,
        JustAfterTheProbeWasDue,
        AfterTheAnswer,
        JustBeforeOurPlannedFin,
    };
    const std::pair<Fin, const char*> fins[] = {
        {Fin::None, "no FIN"},
        {Fin::WithTheEnd, "its FIN with its end"},
        {Fin::BeforeTheProbeIsDue, "its FIN before the probe is due"},
        {Fin::AsTheProbeIsDue, "its FIN as the probe is due"},
        {Fin::JustAfterTheProbeWasDue, "its FIN just after the probe was due"},
        {Fin::AfterTheAnswer, "its FIN after the probe's answer"},
        {Fin::JustBeforeOurPlannedFin, "its FIN 100 ms before our planned FIN"},
    };
    for (const RoundTrips& trips : roundTrips)
        for (const unsigned long long gap : {0ULL, 400ULL})
            for (const auto& [fin, finName] : fins)
                for (const bool probesLost : {false, true}) {
                    const unsigned long long wait =
                        probesLost ? 10000 : ownFinAfterGatewaysLastSegmentMs(trips.gatewaysRoundTrip, gap);
                    const unsigned long long due = kGatewayEnd + kGatewayProbeQuietMs;
                    unsigned long long finAt = 0;
                    switch (fin) {
                    case Fin::None: break;
                    case Fin::WithTheEnd: finAt = kGatewayEnd + 1; break;  // in the segment after the end's
                    case Fin::BeforeTheProbeIsDue: finAt = due - 400; break;
                    case Fin::AsTheProbeIsDue: finAt = due; break;
                    case Fin::JustAfterTheProbeWasDue: finAt = due + std::max<unsigned long long>(1, trips.probe / 2); break;
                    case Fin::AfterTheAnswer:  // halfway to our planned FIN
                        finAt = (due + trips.probe + kGatewayEnd + wait) / 2;
                        break;
                    case Fin::JustBeforeOurPlannedFin: finAt = kGatewayEnd + wait - 100; break;
                    }
                    PassRecord record = Record(Side(State::Ended, kGatewayEnd), Side(State::Ended, kGatewayEnd));
                    record.gateway.endPassedOn = true;
                    record.gatewayIsTcp = true;
                    record.probeAskedMs = kGatewayEnd;
                    record.probeDueMs = due;
                    record.receiveRoundTripMs = trips.receive;
                    record.answerBeganMs = kGatewayEnd - trips.answerLength;
                    record.answerGapMs = gap;
                    SCOPED_TRACE(std::string(trips.name) + ", gaps of " + std::to_string(gap) + " ms, " + finName +
                                 (probesLost ? ", every probe lost" : ""));
                    const unsigned long long sentAt =
                        OwnFinSentAt(record, GatewayAfterItsEnd(finAt, trips.probe, probesLost));
                    const unsigned long long earliest = std::max(kGatewayEnd, finAt) + wait;
                    // A FIN that comes before the probe's answer puts the probe off, and a
                    // segment after the FIN is the gateway's own until a probe is answered: the
                    // wait may run from the answer of a probe already out (a round trip later),
                    // and it outlasts the answer of the next.
                    const unsigned long long latest = earliest + (probesLost ? 0 : trips.probe);
                    EXPECT_GE(sentAt, earliest);
                    EXPECT_LE(sentAt, latest);
                    EXPECT_LE(sentAt, latest);
                }
}

// An answer begins with the gateway's first bytes after the local side's, or after a pause of
// its own; its gaps are those between its reads within it, never such a pause.
TEST(PassEnd, AnAnswerBeginsAfterTheLocalSidesBytesOrAPauseOfTheGateways)
{
    struct Read
    {
        unsigned long long atMs;
        bool afterLocalBytes;
        unsigned long long answerBeganMs, answerGapMs;
    };
    const Read reads[] = {
        {100, false, 100, 0},      // the pass's first bytes
        {180, false, 100, 80},
        {530, false, 100, 350},    // a packet the path held back
        {600, true, 600, 0},       // the answer to the local side's next bytes
        {1599, false, 600, 999},
        {2599, false, 2599, 0},    // a second of silence: the gateway's own pause
        {2650, false, 2599, 51},
    };
    PassRecord record;
    for (const Read& read : reads) {
        noteGatewayBytes(record, read.atMs, read.afterLocalBytes);
        EXPECT_EQ(read.atMs, record.gateway.lastGaveMs);
        EXPECT_EQ(read.answerBeganMs, record.answerBeganMs) << read.atMs;
        EXPECT_EQ(read.answerGapMs, record.answerGapMs) << read.atMs;
    }
}

// Whatever the record, the pass ends in order only when the gateway ended in order, nothing
// of the local side went after that end, into a failed write or into a connection that the
// gateway reset, nothing of the local side still waits for the gateway, nothing of the
// gateway's was dropped or is still held for the local side, no limit ran out, the grace
// measured at the gateway's end passed (or the local side's end went first), neither side
// failed and no stop came. Our FIN goes only after a TCP gateway's end, once, while the pass
// goes on, and never with the local side's end.
TEST(PassEnd, NoRecordWithALossEndsInOrder)
{
    const State states[] = {State::Open, State::Ended, State::Failed, State::Gone};
    constexpr int kFlags = 19;
    for (const State local : states)
        for (const State gateway : {State::Open, State::Ended, State::Failed})
            for (int flags = 0; flags < 1 << kFlags; ++flags) {
                const auto on = [flags](int bit) { return (flags >> bit & 1) != 0; };
                // Bits 13 and 17: the gateway ended long enough ago for our FIN to go, its probe
                // answered, and its grace to pass.
                PassRecord record =
                    Record(Side(local, kNow - (on(0) ? 2 * kLimit : 10)), Side(gateway, kNow - (on(13) || on(17) ? 3000 : 10)));
                record.lateBytes = on(1) ? 1 : 0;
                record.gatewayWriteFailed = on(2);
                record.idle = on(3);
                record.reconnect = on(4);
                record.gateway.waitingSinceMs = on(5) ? kNow - kLimit : on(16) ? kNow - 1 : 0;
                record.gatewayResetAfterItsEnd = on(6);
                record.droppedBytes = on(7) ? 1 : 0;
                record.unansweredAtGatewayEnd = on(8) ? 1 : 0;
                record.local.waitingSinceMs = on(9) ? kNow - kLimit : 0;
                record.stopped = on(10);
                record.heldForLocal = on(11) ? 1 : 0;
                record.gatewayIsTcp = on(12);
                record.ownFinSentMs = on(13) ? kNow - 300 : 0;
                record.ownFinAcknowledgedMs = on(13) && on(17) ? kNow - 299 : 0;
                record.local.endPassedOn = on(14);
                record.gatewayGaveNothingMore = on(15);
                // Bit 18: our TCP's probe, asked for at the gateway's end and answered.
                if (on(18)) {
                    record.probeAskedMs = record.gateway.endedAtMs;
                    record.probeDueMs = record.probeAskedMs + kGatewayProbeQuietMs;
                    record.probeAnsweredMs = record.probeDueMs + 50;
                }
                const PassVerdict verdict = decidePass(record, kNow, kLimit);
                const auto what = [&] {
                    return std::to_string(static_cast<int>(local)) + "/" + std::to_string(static_cast<int>(gateway)) +
                           "/" + std::to_string(flags);
                };
                if (verdict.step == PassStep::EndInOrder) {
                    EXPECT_EQ(State::Ended, gateway) << what();
                    EXPECT_NE(State::Failed, local) << what();
                    EXPECT_EQ(0u, record.lateBytes) << what();
                    EXPECT_FALSE(record.gatewayWriteFailed) << what();
                    EXPECT_FALSE(record.gatewayResetAfterItsEnd) << what();
                    EXPECT_EQ(0u, record.droppedBytes) << what();
                    EXPECT_EQ(0u, record.unansweredAtGatewayEnd) << what();
                    EXPECT_EQ(0u, record.gateway.waitingSinceMs) << what();
                    EXPECT_EQ(0u, record.local.waitingSinceMs) << what();
                    EXPECT_EQ(0u, record.heldForLocal) << what();
                    EXPECT_FALSE(record.stopped) << what();
                    const unsigned long long roundTrip = record.ownFinAcknowledgedMs - record.ownFinSentMs;
                    EXPECT_TRUE(record.local.endPassedOn || !record.gatewayIsTcp ||
                                (record.ownFinAcknowledgedMs != 0 &&
                                 kNow - record.gateway.endedAtMs >= gatewayCloseGraceMs(roundTrip) &&
                                 kNow - record.ownFinAcknowledgedMs >= 200))
                        << what();
                }
                // Our FIN goes only where the pass may still end in order, once.
                if (verdict.sendOwnFin) {
                    EXPECT_EQ(PassStep::GoOn, verdict.step) << what();
                    EXPECT_EQ(State::Ended, gateway) << what();
                    EXPECT_TRUE(record.gatewayIsTcp && record.ownFinSentMs == 0 && !record.local.endPassedOn)
                        << what();
                    EXPECT_TRUE(local != State::Open || record.idle) << what();
                    const bool probeAnswered = record.probeAnsweredMs != 0 && record.probeAnsweredMs <= kNow;
                    EXPECT_TRUE(kNow - record.gateway.endedAtMs >= 10000 ||
                                (probeAnswered &&
                                 kNow - record.gateway.endedAtMs >=
                                     ownFinAfterGatewaysLastSegmentMs(record.probeAnsweredMs - record.probeDueMs,
                                                                      record.answerGapMs)))
                        << what();
                    EXPECT_EQ(0u, record.gateway.waitingSinceMs + record.lateBytes + record.heldForLocal +
                                      record.droppedBytes + record.unansweredAtGatewayEnd)
                        << what();
                    EXPECT_FALSE(verdict.passLocalEnd) << what();
                }
                // Nothing goes to the gateway side after our FIN.
                if (record.ownFinSentMs != 0) {
                    EXPECT_FALSE(verdict.passLocalEnd) << what();
                }
                // Nothing goes on to a connection that is to be reset, nor the gateway's end
                // before what is held for the local side; and a local connection whose end is
                // withheld so is never left to look complete.
                if (verdict.resetLocal || record.heldForLocal != 0) {
                    EXPECT_FALSE(verdict.passGatewayEnd) << what();
                }
                if (verdict.step == PassStep::EndFailed && gateway == State::Ended && !record.gateway.endPassedOn &&
                    record.heldForLocal != 0) {
                    EXPECT_TRUE(verdict.resetLocal) << what();
                }
            }
}
