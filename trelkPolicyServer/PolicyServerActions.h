#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include "CheckerBase.h"
#include "PolicyServerCommand.h"
#include "RecurringCheck.h"
#include "VemraSession.h"

// What the daemon's one timer is doing.
enum class TimerRole {
    WATCHDOG,   // its expiry ends the process (at start and after a command)
    RECURRING,  // its expiry runs a recurring round (once a recurring checker is kept)
};

// The daemon's command handler over a request stream and a reply stream (StreamPtr is a
// boost::shared_ptr to an Asio stream). It owns the process's event loop and its one timer,
// reads exactly one command with blocking reads, writes the answer straight to the reply
// stream and lets the watchdog end the loop. Single-threaded: every handler runs in Run's
// thread.
//
// Exceptions (the stream errors as boost::system::system_error with a "read" or "write"
// prefix, an unknown checker type as std::runtime_error, a checker's or the inspector
// library's failures) leave Run; the caller ends the process with status 1.
template <class StreamPtr>
class PolicyServerActions {
public:
    // `recurringPeriod` is the time between recurring rounds; only in-process tests shorten it.
    explicit PolicyServerActions(const VemraSession& session,
                                 std::chrono::milliseconds recurringPeriod = RECURRING_PERIOD);
    PolicyServerActions(const PolicyServerActions&) = delete;
    PolicyServerActions& operator=(const PolicyServerActions&) = delete;

    // Arms the start watchdog, starts the command handler and runs the loop until it stops.
    void Run();

    // The command handler: reads and answers one command. It is the completion of a read of
    // zero bytes, so an error here comes from the stream itself.
    void OnDataAvailable(const boost::system::error_code& error);

    const VemraSession& GetSession() const { return m_session; }

protected:
    // Only the derived pipes are destroyed, never through this type.
    ~PolicyServerActions() = default;

    // The four stream operations, the only ones a stream variant overrides: exact transfers
    // straight to the streams, no buffering; errors throw boost::system::system_error.
    virtual void ReadInt(uint32_t* value);
    // Fills the whole vector; an empty one reads nothing.
    virtual void ReadData(std::vector<char>& data);
    virtual void WriteInt(uint32_t value);
    virtual void WriteData(const char* data, uint32_t length);

    // The result, the length and the bytes as one WriteData, so the client reads a whole frame.
    void WriteReply(uint32_t result, const char* data, uint32_t length);

    void DoCheck();
    void SendOesisVersion();
    void DoOesisInstall();

    // The one timer, in a role: expires after the time (cancelling its pending wait, whose
    // completion then does nothing) and hands the expiry to the role's handler.
    void ArmTimer(TimerRole role, std::chrono::milliseconds after);
    void OnTimer(TimerRole role, const boost::system::error_code& error);

    // The timer as the watchdog, expiring after that many seconds.
    void RestartWatchdog(int seconds);
    // Stops the loop when the wait expired; a cancelled wait does nothing.
    void OnWatchdog(const boost::system::error_code& error);

    // Recurring state (RecurringChecksImpl.h): the timer expires one period from now and then
    // runs a round. The first call replaces the watchdog for good.
    void StartRecurringTimer();
    // One round: heartbeat, then the kept checkers again in order. No change: the next round
    // is timed; a changed result: logout with its reason code, and the loop stops; the session
    // gone (404) or the sixth failed heartbeat in a row: the loop stops without a logout. Each
    // step is chosen here and entered through EnterRoundStep.
    void OnReoccurringCheck();
    // Logs the step a round enters and answers it.
    RoundStep EnterRoundStep(RoundStep step);
    // The step after a heartbeat's answer (counting failures in a row).
    RoundStep AfterHeartbeat(int heartbeat);
    // Runs the kept checkers again in order; at the first changed result, that checker and
    // its new result, and ROUND_LOGOUT; else ROUND_WAIT.
    RoundStep Recheck(boost::shared_ptr<CheckerBase>& changed, bool& newResult);

    VemraSession m_session;
    boost::asio::io_context m_ioContext;
    boost::asio::steady_timer m_timer;
    // What the timer does now: it stays the watchdog until the first recurring checker is kept.
    TimerRole m_timerRole = TimerRole::WATCHDOG;
    // Checkers kept for the recurring rounds, in the order they were checked.
    std::vector<boost::shared_ptr<CheckerBase> > m_recurringCheckers;
    StreamPtr m_in;
    StreamPtr m_out;
    std::chrono::milliseconds m_recurringPeriod;
};

// Makes the checker of a check header's type from the request bytes. Types 2 and 6 load their
// inspector library on first use and keep it for the rest of the process. Throws
// std::runtime_error("Unknown checker type.") for a type without a checker.
boost::shared_ptr<CheckerBase> CreateChecker(unsigned type, const std::vector<char>& request);
