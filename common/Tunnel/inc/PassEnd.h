// How a tunnel pass ends, decided in one place from what each side did.
//
// The pump records the facts where they happen (PassRecord: each side open, ended in order,
// failed or gone, when it last gave or took bytes, since when bytes wait for it, what went
// after the gateway's end, what its connection showed after that end) and asks decidePass
// at every turn. decidePass reads like the table in CHANNEL_STACKS.md and answers what the
// pass does now: go on, pass an end on, or end with a result, a cause and what the local
// connection's close is. It touches no socket; the pump acts on its answer in one place.
// Where a fact cannot be known, the answer is failure, and CHANNEL_STACKS.md names the false
// failures that follow. One false success stays, because nothing in TLS or TCP shows it: an
// upload that our TCP peer acknowledged and that the gateway then never read; CHANNEL_STACKS.md
// ("What stays unknowable") is the one list of when that happens.
#pragma once

#include <climits>

// What one side of a pass did. Times are the pump's clock in milliseconds.
struct PassSide
{
    enum class State
    {
        Open,
        Ended,   // its orderly end was read: a FIN, over TLS the close notification
        Failed,  // a reset, an error, an end that is not orderly, its descriptor gone
        Gone,    // a packet peer that closed: it ended, and takes nothing more
    };
    State state = State::Open;
    // Failed: the cause to report, 0 when the channel's own last error tells it.
    int error = 0;
    // When its end came (Ended, Gone).
    unsigned long long endedAtMs = 0;
    // When it last gave the pass bytes; for the gateway, decrypted bytes only: a record that
    // has only begun, or a dripping one, is no answer.
    unsigned long long lastGaveMs = 0;
    // When it last took bytes: for a TCP side, its acknowledgement of some of its socket's
    // send queue; for any other side, a write into it that took some.
    unsigned long long lastTookMs = 0;
    // Since when bytes have waited for it without it taking any (0: nothing waits, or it took
    // some since). For a TCP side the bytes in its socket's send queue count, but for our own
    // end queued to the gateway; a write that its buffer takes does not restart it. Its own
    // progress restarts it; nothing else does.
    unsigned long long waitingSinceMs = 0;
    // Its end went on to the other side.
    bool endPassedOn = false;
};

struct PassRecord
{
    PassSide local;
    PassSide gateway;
    // When the pass began.
    unsigned long long startedAtMs = 0;
    // Reconnection is on (a PPP stack): a gateway side that ends, however it ends, ends the
    // pass for the reconnection, and the local peer stays.
    bool reconnect = false;
    // A gateway side that gives nothing for longer than this has missed its heartbeat, which
    // ends it as a failure would (a UDP tunnel side); 0 when it has none.
    unsigned heartbeatLimitMs = 0;
    // Bytes of the gateway that the pump holds for the local side, which has not taken them
    // yet: they go before the gateway's end, and the pass cannot end in order without them.
    unsigned long long heldForLocal = 0;
    // Bytes of the local side read after the gateway's orderly end: nothing in TLS or TCP
    // confirms that a gateway reads what comes after its close notification.
    unsigned long long lateBytes = 0;
    // Bytes of the local side carried into the gateway side after the gateway's last bytes,
    // when its orderly end came with the local side still open: it ended without a word
    // after them, and nothing says it read them (a request pipelined behind an answer that
    // ended the stream).
    unsigned long long unansweredAtGatewayEnd = 0;
    // A write into the gateway side failed: what it carried did not arrive.
    bool gatewayWriteFailed = false;
    // After that failed write, a read of the gateway side found nothing more: no orderly end
    // stands behind the failure.
    bool gatewayGaveNothingMore = false;
    // After its orderly end the gateway's connection was found reset: it closed with bytes of
    // ours unread.
    bool gatewayResetAfterItsEnd = false;
    // The gateway side is a TCP connection of the pump's: after its orderly end a reset of it
    // shows, and so does its TCP's acknowledgement of our FIN.
    bool gatewayIsTcp = false;
    // After the gateway's orderly end, when our FIN went to it (0: not yet), and when its TCP
    // acknowledged that FIN (0: not yet). The time between is the path's round trip as the
    // pass ends, whatever the pass carried before: the grace after the gateway's end follows
    // it. Its TCP may delay that acknowledgement; the grace then errs long.
    unsigned long long ownFinSentMs = 0;
    unsigned long long ownFinAcknowledgedMs = 0;
    // After the gateway's orderly end our TCP probes the gateway's (probePeerAfterQuiet,
    // SocketEnds.h) once the gateway has sent nothing for kGatewayProbeQuietMs: when the pump
    // asked for that (0: never, the connection refused), when the probe is due to leave
    // (kGatewayProbeQuietMs after the later of that asking and the gateway's last segment as
    // the pump's looks found it: never before the probe leaves, later by the kernel's timer
    // at most), and when the gateway's answer came (0: not yet). From due to answer is the
    // path's round trip then, at the gateway's end, whatever the pass carried before; it errs
    // long only. Once answered, our TCP probes no more (noteGatewayConnectionLook).
    unsigned long long probeAskedMs = 0;
    unsigned long long probeDueMs = 0;
    unsigned long long probeAnsweredMs = 0;
    // After the gateway's orderly end, as the pump's looks at its TCP connection found them:
    // when its TCP's FIN came (0: not yet; it may come with the end, later, or never), and the
    // latest segment of its TCP's own since that end (its FIN, a FIN sent again, an
    // acknowledgement; never the probe's answer; 0: none found yet). A look that finds the FIN
    // has come takes the latest segment for it: the FIN's own time or later.
    unsigned long long gatewayFinMs = 0;
    unsigned long long gatewayLastSegmentMs = 0;
    // The receive side's estimate of the connection's round trip at the gateway's end
    // (TCP_INFO's tcpi_rcv_rtt, from the timestamps the gateway's answer echoed; 0: none, a
    // connection without timestamps or an answer too short): a queue that the answer built on
    // the path raised it as it raised the gateway's own, where the probe, once the queue has
    // drained, finds the path empty. Its first sample after a silence spans that silence,
    // which is no round trip of the path (the rule below takes it so far only).
    unsigned long long receiveRoundTripMs = 0;
    // When the gateway's last answer began, and the longest time between two reads of its
    // bytes within it, as the pump timed them (noteGatewayBytes). On a path whose queue comes
    // and goes, a packet held back holds those behind it, and the gateway's own round trips
    // varied by about as much as that gap.
    unsigned long long answerBeganMs = 0;
    unsigned long long answerGapMs = 0;
    // Bytes of the gateway dropped because a packet peer had gone: nobody took them.
    unsigned long long droppedBytes = 0;
    // The pump's waits found nothing to do for a second in a row (the gateway's FIN alone is
    // nothing to do), or a shorter one found nothing either after such a turn.
    bool idle = false;
    // A stop was requested.
    bool stopped = false;
};

enum class PassStep
{
    GoOn,
    // Result 0: the gateway ended in order and took everything of the local side as far as
    // its socket can tell (see the top of this file), and the local side got the gateway's
    // whole stream and its end, or has them queued on its connection for the host to settle.
    EndInOrder,
    EndFailed,       // result -1, with `cause`
    EndForReconnect, // result 0, the tunnel side reconnects under the same local peer
    Stopped,         // the stop's own end (its close has cut the local connection already)
};

// The `why` of a gateway side that missed its heartbeat: the pump writes its line with the
// figures.
extern const char kPassHeartbeatMissed[];

struct PassVerdict
{
    PassStep step = PassStep::GoOn;
    // The gateway's orderly end goes on to the local connection (its FIN) now.
    bool passGatewayEnd = false;
    // The local side's end goes on to the gateway side (its close notification, its FIN) now.
    bool passLocalEnd = false;
    // Our FIN goes to a TCP gateway side now, after its orderly end, without a close
    // notification: bytes that reach a gateway after it closed, or that it leaves unread,
    // make its TCP reset the connection, and only a reset for bytes of the local side may
    // fail the pass. Nothing more goes to the gateway side after it.
    bool sendOwnFin = false;
    // The local connection's close is to be a reset: what it got is not complete.
    bool resetLocal = false;
    // EndFailed: the cause (an errno value) the pass reports; 0 leaves the gateway side's
    // own last error to tell it.
    int cause = 0;
    // EndFailed, EndForReconnect: why, for the log.
    const char* why = "";
    // GoOn: in how many milliseconds the answer changes with time alone (a limit or the
    // grace runs out); UINT_MAX when nothing runs.
    unsigned recheckInMs = UINT_MAX;
};

// The grace after the gateway's orderly end for its connection to show a reset, for a path
// whose round trip was measured at the pass's end as `roundTripMs` (the time from our FIN to
// its acknowledgement, PassRecord::ownFinSentMs): a gateway that closes with bytes of ours
// unread resets once our acknowledgement of its last bytes has reached it, a round trip after
// its end, and one gone already resets in answer to our FIN. Three such round trips from the
// gateway's end, at least 200 ms, at most 10 s: a pass whose gateway ends first costs its
// grace, and a reset later than that is missed, as a gateway's that closes late. The pass
// ends in order only once our FIN is acknowledged too, and 200 ms after that acknowledgement:
// a gateway that closes in answer to our FIN resets then, and its reset follows its
// acknowledgement over the same path, behind it by the time its host takes to close, not by a
// round trip. A FIN of ours that is not acknowledged within 10 s fails the pass, whatever the
// local side does, as bytes of ours still unacknowledged do.
unsigned gatewayCloseGraceMs(unsigned long long roundTripMs);

// A silence of the gateway's this long or longer between two reads of its bytes is a pause of
// its own (an application that waits: a long poll, a stream between its parts), no variation of
// the path's: a TCP that keeps the standard's rules sends again within its least time-out, 1 s,
// had the path held back what it sent. Such a pause begins a new answer.
constexpr unsigned kGatewayPauseMs = 1000;

// Notes in `record` that the gateway gave bytes at `nowMs`, `afterLocalBytes` when the local
// side's bytes went to it since it last did: an answer begins with its first bytes after the
// local side's, or after a pause of its own (kGatewayPauseMs), and its gaps are the times
// between its reads within it.
void noteGatewayBytes(PassRecord& record, unsigned long long nowMs, bool afterLocalBytes);

// How long after the gateway's last segment our TCP probes the gateway's (PassRecord::
// probeAskedMs): a keepalive's least quiet.
constexpr unsigned kGatewayProbeQuietMs = 1000;

// What one look at a TCP gateway side's connection after its orderly end found: when the look
// was, when the latest segment of the gateway's TCP came (TCP_INFO; 0 when it cannot tell),
// and whether its FIN had come by then (asked after that time was read).
struct GatewayConnectionLook
{
    unsigned long long atMs = 0;
    unsigned long long lastSegmentMs = 0;
    bool finCame = false;
};

// Notes in `record` what `look` found, until our FIN goes: the gateway's FIN, the segments of
// its own, the probe put off by them, and the probe's answer, the first segment at or after
// the probe was due that is not its FIN. Answers whether this look found that answer: the
// pump then stops the probes, so that every later segment is the gateway's own. A look whose
// latest segment may be the FIN (the FIN found by it) takes it for the FIN, never for the
// answer: the FIN then puts the probe off, and a later probe times the path.
bool noteGatewayConnectionLook(PassRecord& record, const GatewayConnectionLook& look);

// When our FIN may go after a TCP gateway's orderly end, the local side having ended or fallen
// quiet with nothing lost: the one rule (decidePass follows it, and CHANNEL_STACKS.md and the
// README say the same).
//
// Our FIN carries our acknowledgement of the gateway's FIN. A gateway that shut its sending
// side and closes once its FIN is acknowledged resets then, with bytes of ours unread; but
// should that FIN have no acknowledgement yet when our FIN reaches it (the path lost ours, or
// our TCP delays it), ours would be the first, and its connection, the two FINs crossed, would
// end into TIME_WAIT, where its close sends no reset. Nothing else of ours brings that
// acknowledgement again (the probe's lies outside the gateway's window), and the gateway's
// TCP's time-out cannot be read from here. So our FIN waits until a gateway's TCP that keeps
// the standard's rules could have sent its FIN again and had our answer:
// - from the latest of the gateway's end, its FIN and any later segment of its own, whenever
//   each came: a FIN after the probe, or one it sends again, moves our FIN with it (a gateway
//   that sends its FIN again and again doubles the time between, which soon outgrows the
//   wait);
// - ownFinAfterGatewaysLastSegmentMs of the gateway's round trip and the gaps in its last
//   answer, once the probe has been answered; the round trip is the larger of the probe's
//   (the path as the wait begins) and the receive side's estimate (the path as the answer
//   saw it, a queue that it built included), the latter taken up to the probe's and the
//   answer's length (a queue that the answer built holds no more than came since it began,
//   while the estimate's first sample spans the gateway's pause before it);
// - without an answer, 10 s from there (every probe lost, or refused).
// What the wait assumes of that TCP, each condition the README and CHANNEL_STACKS.md state too:
// - it sends its FIN again no later than its smoothed round trip and 1 s, or four times that
//   round trip's variation where that is more (RFC 6298 times out at the more of 1 s and its
//   smoothed round trip and four variations; Linux at its smoothed round trip and the more of
//   four variations and a least time-out, 200 ms unless a route sets more), counted from its
//   FIN or from the last acknowledgement it had of what it sent before, which reaches it up to
//   a round trip after its end reached us;
// - its smoothed round trip is no longer than the larger of the two measures above (a
//   connection without timestamps gives the probe's alone, and an answer that the local side's
//   bytes or a pause cut short shows only its last part);
// - its round trips varied no more than the gaps between the reads of its last answer show
//   (four of which also stand for the path holding back its FIN sent again);
// - it closes within the 100 ms margin of the acknowledgement it waits for.
// CHANNEL_STACKS.md ("What stays unknowable") names the gateways that fall outside.

// How long after the gateway's last segment our FIN waits, for a gateway's round trip of
// `roundTripMs` and an answer whose reads lay at most `answerGapMs` apart: 1 s, or four such
// gaps where that is more, two round trips and the margin; at most 10 s.
unsigned ownFinAfterGatewaysLastSegmentMs(unsigned long long roundTripMs, unsigned long long answerGapMs);

// The answer for `record` at `nowMs`, with `stallLimitMs` the limit of a side that takes
// nothing while bytes wait for it and of a gateway silent after the local side's end.
PassVerdict decidePass(const PassRecord& record, unsigned long long nowMs, unsigned stallLimitMs);
