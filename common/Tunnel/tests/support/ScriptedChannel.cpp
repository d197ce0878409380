/*
 * Holds the read script, the expected write stream and every accepted byte under one lock.
 * script() and stepUsedLocked() set the time the front read step falls due. Read and isAvailable
 * ask waitLocked() whether that step may be handed out. When expectations are set, Write goes
 * through checkedWriteLocked(), and its advance of m_writeStep is what releases read steps gated
 * by afterWrites, so a read can wait on a write made from another thread.
 */
#include "ScriptedChannel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "ChannelControl.h"
#include "mac/m_sync.h"

namespace {

// Monotonic milliseconds; every due time in the channel is measured on this clock.
unsigned long long now()
{
    return SMonotonicMs();
}

// A byte as a reader wants to see it in a failure message.
std::string shown(char byte)
{
    // Unsigned, so that bytes from 0x80 upward print as 0x80..0xff rather than as negative values;
    // '\x9c' shows as "0x9c".
    const auto value = static_cast<unsigned char>(byte);
    char text[16];
    if (value >= 0x20 && value < 0x7f)
        std::snprintf(text, sizeof text, "'%c' (0x%02x)", value, value);
    else
        std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

}  // namespace

// The bytes stay empty; Read sees isResult, answers `result` and drops the whole step in one call.
ScriptedChannel::ReadStep ScriptedChannel::readResult(int result, int delayMs, int afterWrites)
{
    ReadStep step;
    step.delayMs = delayMs;
    step.afterWrites = afterWrites;
    step.isResult = true;
    step.result = result;
    return step;
}

ScriptedChannel::WriteStep ScriptedChannel::shortWrite(std::string bytes)
{
    return {std::move(bytes), WriteStep::Short, 0};
}

ScriptedChannel::WriteStep ScriptedChannel::failWrite(int result)
{
    return {std::string(), WriteStep::Fail, result};
}

// A piece of 0 becomes the whole length; "abcde" with piece 2 gives "ab", "cd", "e". Empty bytes
// give no steps at all.
std::deque<ScriptedChannel::ReadStep> ScriptedChannel::cut(const std::string& bytes, size_t piece)
{
    std::deque<ReadStep> steps;
    if (piece == 0)
        piece = bytes.size();
    for (size_t i = 0; i < bytes.size(); i += piece)
        steps.push_back({bytes.substr(i, piece)});
    return steps;
}

void ScriptedChannel::script(std::deque<ReadStep> steps)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_steps = std::move(steps);
    // An empty script has nothing due, so m_due is not used until the next script().
    m_due = now() + (m_steps.empty() ? 0 : static_cast<unsigned long long>(m_steps.front().delayMs));
}

void ScriptedChannel::expectWrites(std::vector<WriteStep> steps)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Once set, checking stays on for the channel's life; the write position restarts at the first
    // new step.
    m_bExpecting = true;
    m_expected = std::move(steps);
    m_writeStep = 0;
    m_writeOffset = 0;
}

std::string ScriptedChannel::written() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_written;
}

bool ScriptedChannel::readsDone() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_steps.empty();
}

bool ScriptedChannel::writesDone() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_writeStep >= m_expected.size();
}

void ScriptedChannel::verifyDone() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    EXPECT_TRUE(m_steps.empty()) << m_steps.size() << " scripted read step(s) never read";
    EXPECT_GE(m_writeStep, m_expected.size())
        << "expected write step " << m_writeStep << " never written whole (" << m_writeOffset << " of its "
        << (m_writeStep < m_expected.size() ? m_expected[m_writeStep].bytes.size() : 0) << " bytes came)";
}

void ScriptedChannel::setOwnError(int code, const char* text)
{
    setLastError(code, text);
}

int ScriptedChannel::Open()
{
    ++opens;
    m_bOpened = openResult >= 0;
    return openResult;
}

int ScriptedChannel::Close()
{
    ++closes;
    m_bOpened = false;
    return 0;
}

// The checks run in this order: an empty script counts as due, so Read and isAvailable report the
// end at once. A negative afterWrites counts as 0. The signed difference turns a past due time
// into 0.
long long ScriptedChannel::waitLocked() const
{
    if (m_steps.empty())
        return 0;
    if (m_writeStep < static_cast<size_t>(std::max(0, m_steps.front().afterWrites)))
        return CHANNEL_FAILED;
    const long long wait = static_cast<long long>(m_due) - static_cast<long long>(now());
    return wait > 0 ? wait : 0;
}

void ScriptedChannel::stepUsedLocked()
{
    // The next step's delay counts from when this one was used up, so delays chain: with delays 0
    // and 50, the second step is due 50 ms after the first is fully read.
    m_steps.pop_front();
    m_due = now() + (m_steps.empty() ? 0 : static_cast<unsigned long long>(m_steps.front().delayMs));
}

int ScriptedChannel::Read(char* buffer, int size)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_steps.empty())
        return endResult;
    if (waitLocked() != 0)
        return CHANNEL_NOTHING_YET;
    ReadStep& step = m_steps.front();
    if (step.isResult) {
        const int result = step.result;
        stepUsedLocked();
        return result;
    }
    // A negative size takes nothing. With a step "hello" and a size of 3, Read gives "hel"; the
    // next Read gives "lo" and never adds bytes of the following step.
    const int n = std::min<int>(std::max(size, 0), static_cast<int>(step.bytes.size()));
    if (buffer != nullptr)
        std::memcpy(buffer, step.bytes.data(), static_cast<size_t>(n));
    step.bytes.erase(0, static_cast<size_t>(n));
    if (step.bytes.empty())
        stepUsedLocked();
    // Bytes drained with a null buffer are not counted as received.
    if (buffer != nullptr)
        m_nBytesReceived += n;
    return n;
}

// Walks the expected steps as one stream and returns how many bytes this Write took, or a failure
// code.
int ScriptedChannel::checkedWriteLocked(const char* bytes, int length)
{
    int taken = 0;
    while (taken < length) {
        if (m_writeStep >= m_expected.size()) {
            ADD_FAILURE() << "write past the expected bytes: " << (length - taken) << " more byte(s), starting with "
                          << shown(bytes[taken]);
            return CHANNEL_FAILED;
        }
        WriteStep& step = m_expected[m_writeStep];
        if (step.kind == WriteStep::Fail) {
            // A Fail step reached partway through a Write ends that Write with the bytes already
            // taken. The next Write meets it with none taken, uses the step up and answers its
            // result.
            if (taken != 0)  // the bytes before it were taken: the Write was partial
                return taken;
            ++m_writeStep;
            return step.result;
        }
        while (taken < length && m_writeOffset < step.bytes.size()) {
            if (bytes[taken] != step.bytes[m_writeOffset]) {
                ADD_FAILURE() << "written byte differs in expected write step " << m_writeStep << " at offset "
                              << m_writeOffset << ": expected " << shown(step.bytes[m_writeOffset]) << ", written "
                              << shown(bytes[taken]) << "\n  expected: " << step.bytes.substr(0, m_writeOffset + 1)
                              << "\n  written:  " << step.bytes.substr(0, m_writeOffset) << bytes[taken];
                return CHANNEL_FAILED;
            }
            m_written.push_back(bytes[taken]);
            ++taken;
            ++m_writeOffset;
        }
        if (m_writeOffset < step.bytes.size())
            break;  // the rest of the step comes with a later Write
        // A Short step ends the Write at its last byte. With Short "abc" then "de" expected,
        // writing "abcde" answers 3, and the layer must send "de" again.
        const bool partial = step.kind == WriteStep::Short;
        ++m_writeStep;
        m_writeOffset = 0;
        if (partial)
            return taken;
    }
    return taken;
}

int ScriptedChannel::Write(const char* buffer, int offset, int length)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_bExpecting) {
        if (writeResult != 0)
            return writeResult;
        m_written.append(buffer + offset, static_cast<size_t>(std::max(length, 0)));
        return length;
    }
    return checkedWriteLocked(buffer + offset, std::max(length, 0));
}

int ScriptedChannel::isAvailable(int timeoutMs)
{
    // A set override skips the script and all sleeping.
    if (availableResult)
        return *availableResult;
    // In slices, so that a write from another thread that makes a step due is seen soon.
    const unsigned long long end = now() + static_cast<unsigned long long>(std::max(timeoutMs, 0));
    for (;;) {
        long long wait;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            wait = waitLocked();
        }
        if (wait == 0)
            return 1;  // a step, or the end, is there to be read
        const unsigned long long at = now();
        if (at >= end)
            return 0;
        const long long left = static_cast<long long>(end - at);
        // A step held by writes is polled in slices of at most 5 ms; a timed step is slept until
        // it is due, but never past the time-out.
        std::this_thread::sleep_for(std::chrono::milliseconds(wait < 0 ? std::min(left, 5LL) : std::min(left, wait)));
    }
}

int ScriptedChannel::IOControl(int code, intptr_t arg1, intptr_t)
{
    // Every other control code is left unhandled, and no field changes.
    if (code != CHANNEL_IOCTL_SET_DEADLINE)
        return EVENT_RESULT_NOT_HANDLED;
    std::lock_guard<std::mutex> guard(m_lock);
    ++deadlineCalls;
    deadline = static_cast<unsigned long long>(arg1);
    return 0;
}
