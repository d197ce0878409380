// The command handling of PolicyServerActions: its template members, included by
// PolicyServerInstances.cpp only, where every stream type is instantiated.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "CheckerType.h"
#include "IUErrorLog.h"
#include "OesisPackage.h"
#include "PolicyServerActions.h"
#include "TrelkVersion.h"
#include "UFormatter.h"

namespace policy_server {

// The version reply's text; kVersionLength leaves out the terminating NUL, so a text such as "4.3"
// (array of 4) is sent as 3 bytes with no zero byte.
constexpr char kVersionText[] = TRELK_VERSION_TEXT;
constexpr uint32_t kVersionLength = sizeof kVersionText - 1;

// "<what>, <limit>" at level 1 for a length over its limit.
inline void LogTooLarge(const char* function, const char* what, uint32_t largestAccepted)
{
    // Logs largestAccepted + 1, the smallest refused length, not the length actually received.
    ULOG_AT(ulog::kError, "", function, formatMessage("%1, %2", what, largestAccepted + 1));
}

inline std::string ToString(const std::vector<char>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace policy_server

// The concurrency hint of 1 matches the single thread that runs every handler.
template <class StreamPtr>
PolicyServerActions<StreamPtr>::PolicyServerActions(const VemraSession& session,
                                                    std::chrono::milliseconds recurringPeriod)
    : m_session(session), m_ioContext(1), m_timer(m_ioContext), m_recurringPeriod(recurringPeriod)
{
}

template <class StreamPtr>
void PolicyServerActions<StreamPtr>::Run()
{
    // The blocking command read cannot be cut short by this watchdog, since its handler runs on
    // the same thread. It only ends the loop if the first handler returns without re-arming, as on
    // a stream error.
    RestartWatchdog(WATCHDOG_START_SECONDS);
    // A read of zero bytes completes at once: the command handler is the loop's first handler
    // and then blocks for the command, so the wait for it has no time limit.
    m_in->async_read_some(boost::asio::mutable_buffer(),
                          [this](const boost::system::error_code& error, std::size_t) { OnDataAvailable(error); });
    // Returns once OnWatchdog stops the loop; any exception from a handler propagates out of here.
    m_ioContext.run();
}

template <class StreamPtr>
void PolicyServerActions<StreamPtr>::OnDataAvailable(const boost::system::error_code& error)
{
    // No watchdog restart here: the start watchdog armed in Run still ends the process.
    if (error) {
        ULOG_AT(ulog::kError, "", "PolicyserverActions::OnDataAvailable",
                formatMessage("%1, %2", "Failed to read data", error.value()));
        return;
    }

    uint32_t command = 0;
    // Blocks until all four bytes arrive, in native byte order; a closed or failed stream throws
    // out of Run.
    ReadInt(&command);
    // An unknown command writes no reply and keeps this limit.
    int seconds = WATCHDOG_UNKNOWN_SECONDS;
    switch (command) {
    case CMD_CHECK:
        DoCheck();
        seconds = WATCHDOG_CHECK_SECONDS;
        break;
    case CMD_STOP:
        // Writes no reply. It returns before the role check at the end, because the stop limit is
        // already armed.
        RestartWatchdog(WATCHDOG_STOP_SECONDS);
        return;
    case CMD_VERSION:
        // Result 1 and the version text go out as one frame.
        WriteReply(1, policy_server::kVersionText, policy_server::kVersionLength);
        seconds = WATCHDOG_VERSION_SECONDS;
        break;
    case CMD_OESIS_VERSION:
        SendOesisVersion();
        seconds = WATCHDOG_VERSION_SECONDS;
        break;
    case CMD_OESIS_INSTALL:
        DoOesisInstall();
        seconds = WATCHDOG_VERSION_SECONDS;
        break;
    default:
        ULOG_AT(ulog::kError, "", "PolicyserverActions::OnDataAvailable", "cmd = Unknown");
        break;
    }
    // Once a recurring checker is kept the timer drives its rounds instead.
    if (m_timerRole == TimerRole::WATCHDOG)
        RestartWatchdog(seconds);
    // No further read: one command per process, whatever follows it stays unread.
}

template <class StreamPtr>
void PolicyServerActions<StreamPtr>::DoCheck()
{
    static const char kFunction[] = "PolicyServerActions::DoCheck()";
    static const char kTooLarge[] = "data size too large, quit check";

    uint32_t header = 0;
    ReadInt(&header);
    // The nonce field exists only when the recurring bit is set. A zero length leaves the
    // session's nonce as it was.
    const bool recurring = (header & CHECK_RECURRING) != 0;
    if (recurring) {
        uint32_t nonceLength = 0;
        ReadInt(&nonceLength);
        if (nonceLength != 0) {
            // A refused length ends the command with the rest of the request unread and no reply.
            // OnDataAvailable then arms the check watchdog, which ends the process.
            if (nonceLength > MAX_CHECK_FIELD_LENGTH) {
                policy_server::LogTooLarge(kFunction, kTooLarge, MAX_CHECK_FIELD_LENGTH);
                return;
            }
            std::vector<char> nonce(nonceLength);
            ReadData(nonce);
            m_session.SetNonce(policy_server::ToString(nonce));
        }
    }

    uint32_t dataLength = 0;
    ReadInt(&dataLength);
    if (dataLength > MAX_CHECK_FIELD_LENGTH) {
        policy_server::LogTooLarge(kFunction, kTooLarge, MAX_CHECK_FIELD_LENGTH);
        return;
    }
    std::vector<char> data(dataLength);
    ReadData(data);

    // The masked low bits pick the checker. An unknown type throws before any reply is written.
    const boost::shared_ptr<CheckerBase> checker = CreateChecker(header & CHECK_TYPE_MASK, data);
    const bool result = checker->Run();
    const std::vector<char>& reply = checker->GetReply();
    WriteReply(result ? 1 : 0, reply.data(), static_cast<uint32_t>(reply.size()));

    if (recurring) {
        // A nonce or session identifier that cannot go into the heartbeat request would end the
        // session without a logout: the check has answered, and the process ends as after a
        // plain check.
        if (const char* refusal = m_session.RecurringRefusal()) {
            ULOG_AT(ulog::kError, "", kFunction, formatMessage("%1, %2", "recurring check refused", refusal));
            return;
        }
        // Only the first kept checker starts the recurring timer. That sets the timer role, so
        // OnDataAvailable no longer restarts the watchdog.
        if (m_recurringCheckers.empty())
            StartRecurringTimer();
        // The answered result is stored so that a later round's Recheck can tell whether it
        // changed.
        checker->SetLastResult(result);
        m_recurringCheckers.push_back(checker);
    }
}

template <class StreamPtr>
void PolicyServerActions<StreamPtr>::SendOesisVersion()
{
    std::string version;
    const bool found = ReadInspectorVersion(version);
    if (!found)
        version = NO_INSPECTOR_VERSION;
    WriteReply(found ? 1 : 0, version.data(), static_cast<uint32_t>(version.size()));
}

template <class StreamPtr>
void PolicyServerActions<StreamPtr>::DoOesisInstall()
{
    static const char kFunction[] = "PolicyServerActions::DoOesisInstall()";

    // Reads one counted field of at most `largest` bytes; false (logged) when it is longer.
    auto readField = [this](std::vector<char>& field, uint32_t largest, const char* what) {
        uint32_t length = 0;
        ReadInt(&length);
        if (length > largest) {
            policy_server::LogTooLarge(kFunction, what, largest);
            return false;
        }
        // A zero length leaves the field empty, and ReadData then reads nothing.
        field.resize(length);
        ReadData(field);
        return true;
    };
    std::vector<char> path, signature, version;
    // The fields are read in order: path, signature, version. The first one that is too long stops
    // the command, leaving the later fields unread and writing no reply.
    if (!readField(path, MAX_PACKAGE_PATH_LENGTH, "file path too large, quit install") ||
        !readField(signature, MAX_PACKAGE_FIELD_LENGTH, "file signature too large, quit install") ||
        !readField(version, MAX_PACKAGE_FIELD_LENGTH, "file version too large, quit install"))
        return;

    const bool installed = InstallOesisPackage(policy_server::ToString(path), policy_server::ToString(signature), policy_server::ToString(version));
    // Unlike the other commands, this reply is a bare four-byte result with no length and no data.
    WriteInt(installed ? 1 : 0);
}

template <class StreamPtr>
void PolicyServerActions<StreamPtr>::ArmTimer(TimerRole role, std::chrono::milliseconds after)
{
    // Re-arming cancels the pending wait; its completion comes with the error and does nothing.
    m_timerRole = role;
    m_timer.expires_after(after);
    // The role is captured as it was at arming time; a later ArmTimer cancels this wait rather
    // than changing what it does.
    m_timer.async_wait([this, role](const boost::system::error_code& error) { OnTimer(role, error); });
}

template <class StreamPtr>
void PolicyServerActions<StreamPtr>::OnTimer(TimerRole role, const boost::system::error_code& error)
{
    // Re-arming cancels the previous wait, and that completion arrives here with
    // operation_aborted.
    if (error)
        return; // a cancelled wait
    if (role == TimerRole::WATCHDOG)
        OnWatchdog(error);
    else
        OnReoccurringCheck();
}

template <class StreamPtr>
void PolicyServerActions<StreamPtr>::RestartWatchdog(int seconds)
{
    ArmTimer(TimerRole::WATCHDOG, std::chrono::seconds(seconds));
}

template <class StreamPtr>
void PolicyServerActions<StreamPtr>::OnWatchdog(const boost::system::error_code& error)
{
    // Stopping makes Run's m_ioContext.run() return, which ends the command handling.
    if (!error)
        m_ioContext.stop();
}

template <class StreamPtr>
void PolicyServerActions<StreamPtr>::ReadInt(uint32_t* value)
{
    // Reads exactly the four bytes, in native byte order, blocking until all arrive or throwing.
    boost::asio::read(*m_in, boost::asio::buffer(value, sizeof *value));
}

template <class StreamPtr>
void PolicyServerActions<StreamPtr>::ReadData(std::vector<char>& data)
{
    // An empty buffer is skipped, so a zero-length field never touches the stream.
    if (!data.empty())
        boost::asio::read(*m_in, boost::asio::buffer(data));
}

template <class StreamPtr>
void PolicyServerActions<StreamPtr>::WriteInt(uint32_t value)
{
    boost::asio::write(*m_out, boost::asio::buffer(&value, sizeof value));
}

template <class StreamPtr>
void PolicyServerActions<StreamPtr>::WriteData(const char* data, uint32_t length)
{
    if (length != 0)
        boost::asio::write(*m_out, boost::asio::buffer(data, length));
}

template <class StreamPtr>
void PolicyServerActions<StreamPtr>::WriteReply(uint32_t result, const char* data, uint32_t length)
{
    // Frame layout: four bytes of result, four bytes of length, then the data, all in native byte
    // order. For example, result 1 with 3 bytes of data gives an 11-byte frame.
    std::vector<char> frame(2 * sizeof(uint32_t) + length);
    std::memcpy(frame.data(), &result, sizeof result);
    std::memcpy(frame.data() + sizeof result, &length, sizeof length);
    if (length != 0)
        std::memcpy(frame.data() + 2 * sizeof(uint32_t), data, length);
    // The whole frame is sent as one write, so the client never sees a header without its data.
    WriteData(frame.data(), static_cast<uint32_t>(frame.size()));
}
