/*
 * Builds one line of text that describes how a pass ended, from a PassRecord, the current time and
 * the two socket descriptors. Small helpers turn each timestamp into milliseconds since the
 * record's start, a negative count into "?", and each side's state into a phrase. Socket queue
 * counts are read live from the kernel at call time.
 */
#include "PassEndTrace.h"

#include "SocketEnds.h"

namespace {

using State = PassSide::State;

// A moment of the pass as milliseconds from its start; "-" for one that never came.
std::string at(unsigned long long ms, const PassRecord& record)
{
    // Zero means the moment never came. For example, with startedAtMs 1000, 1250 gives "250", and
    // 900 gives "0" instead of wrapping the unsigned subtraction.
    if (ms == 0)
        return "-";
    return std::to_string(ms >= record.startedAtMs ? ms - record.startedAtMs : 0);
}

std::string count(long long value)
{
    // A negative value marks a kernel query that failed, shown as "?".
    return value < 0 ? "?" : std::to_string(value);
}

std::string side(const char* name, const PassSide& s, const PassRecord& record)
{
    std::string line = name;
    // Only Ended and Gone have an end time to show; Failed shows its error number instead.
    switch (s.state) {
    case State::Open:
        line += " open";
        break;
    case State::Ended:
        line += " ended at " + at(s.endedAtMs, record);
        break;
    case State::Failed:
        line += " failed (" + std::to_string(s.error) + ")";
        break;
    case State::Gone:
        line += " gone at " + at(s.endedAtMs, record);
        break;
    }
    if (s.endPassedOn)
        line += ", its end passed on";
    return line + ", last gave " + at(s.lastGaveMs, record) + ", last took " + at(s.lastTookMs, record) +
           ", bytes waiting for it since " + at(s.waitingSinceMs, record);
}

std::string queues(int fd)
{
    // These counts describe the sockets as they are when the text is built, not as they were when
    // the pass ended.
    const SocketQueues q = socketQueues(fd);
    return count(q.unacknowledged) + " unacknowledged, " + count(q.unread) + " unread, " +
           count(q.received) + " received in all";
}

}  // namespace

std::string describePassEnd(const PassRecord& record, unsigned long long nowMs, int localFd, int tunnelFd,
                            bool tunnelHasMore)
{
    // The record's gateway side is printed as the "tunnel side". nowMs is shown relative to the
    // start, like every other time.
    return "the pass's end at " + at(nowMs, record) + " ms (times in ms from its start): " +
           side("local side", record.local, record) + "; " + side("tunnel side", record.gateway, record) +
           "; the longest gap in its last answer " + std::to_string(record.answerGapMs) +
           " ms; the probe after its end asked at " + at(record.probeAskedMs, record) + ", due at " +
           at(record.probeDueMs, record) + ", answered at " + at(record.probeAnsweredMs, record) +
           "; the tunnel side's FIN at " + at(record.gatewayFinMs, record) + ", its last segment of its own at " +
           at(record.gatewayLastSegmentMs, record) + ", the receive side's round trip " +
           std::to_string(record.receiveRoundTripMs) + " ms" +
           "; our FIN after the tunnel side's end sent at " + at(record.ownFinSentMs, record) + ", acknowledged at " +
           at(record.ownFinAcknowledgedMs, record) + "; held for the local side " +
           std::to_string(record.heldForLocal) + " bytes; late bytes " +
           std::to_string(record.lateBytes) + "; local socket: " + queues(localFd) +
           "; tunnel socket: " + queues(tunnelFd) + "; the tunnel channel " +
           (tunnelHasMore ? "had more to give" : "had nothing more to give");
}
