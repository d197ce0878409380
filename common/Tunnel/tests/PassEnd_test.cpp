// decidePass as the table of CHANNEL_STACKS.md, without sockets.
#include <gtest/gtest.h>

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

}  // namespace

TEST(PassEnd, DecidesAsTheTableSays)
{
    const PassSide open = Side(State::Open);
    PassSide failedLocal = Side(State::Failed);
    failedLocal.error = ECONNRESET;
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
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const PassVerdict verdict = decidePass(row.record, kNow, kLimit);
        EXPECT_STREQ(StepName(row.expected.step), StepName(verdict.step));
        EXPECT_EQ(row.expected.cause, verdict.cause);
        EXPECT_EQ(row.expected.resetLocal, verdict.resetLocal);
        EXPECT_EQ(row.expected.passGatewayEnd, verdict.passGatewayEnd);
        EXPECT_EQ(row.expected.passLocalEnd, verdict.passLocalEnd);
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
}

// Whatever the record, the pass ends in order only when the gateway ended in order, nothing
// of the local side went after that end, into a failed write or into a connection that the
// gateway reset, nothing of the gateway's was dropped, and neither side failed: there is no
// false success.
TEST(PassEnd, NoRecordWithALossEndsInOrder)
{
    const State states[] = {State::Open, State::Ended, State::Failed, State::Gone};
    for (const State local : states)
        for (const State gateway : {State::Open, State::Ended, State::Failed})
            for (int flags = 0; flags < 512; ++flags) {
                PassRecord record = Record(Side(local, kNow - (flags & 1 ? 2 * kLimit : 10)), Side(gateway, kNow - 10));
                record.lateBytes = flags & 2 ? 1 : 0;
                record.gatewayWriteFailed = (flags & 4) != 0;
                record.idle = (flags & 8) != 0;
                record.reconnect = (flags & 16) != 0;
                record.gateway.waitingSinceMs = flags & 32 ? kNow - kLimit : 0;
                record.gatewayResetAfterItsEnd = (flags & 64) != 0;
                record.droppedBytes = flags & 128 ? 1 : 0;
                record.unansweredAtGatewayEnd = flags & 256 ? 1 : 0;
                const PassVerdict verdict = decidePass(record, kNow, kLimit);
                SCOPED_TRACE(std::to_string(static_cast<int>(local)) + "/" + std::to_string(static_cast<int>(gateway)) +
                             "/" + std::to_string(flags));
                if (verdict.step == PassStep::EndInOrder) {
                    EXPECT_EQ(State::Ended, gateway);
                    EXPECT_NE(State::Failed, local);
                    EXPECT_EQ(0u, record.lateBytes);
                    EXPECT_FALSE(record.gatewayWriteFailed);
                    EXPECT_FALSE(record.gatewayResetAfterItsEnd);
                    EXPECT_EQ(0u, record.droppedBytes);
                    EXPECT_EQ(0u, record.unansweredAtGatewayEnd);
                }
                if (verdict.resetLocal) {
                    EXPECT_FALSE(verdict.passGatewayEnd);
                }
            }
}
