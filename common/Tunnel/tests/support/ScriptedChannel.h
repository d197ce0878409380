// A channel that plays a scripted peer, for testing the layers and clients above a
// transport without a network.
//
//   ScriptedChannel peer;
//   peer.script({{"HTTP/1.0 200 OK\r\n"}, {"\r\n", 50}});  // second step 50 ms later
//   UHTTP http(&peer);  ... peer.written() ...
//
// Read hands out the current step's bytes (at most `size` per call, so a step is one
// "packet" of the peer); a step is due `delayMs` after the previous one was used up. When
// the script is used up Read answers `endResult` (-2: the peer closed). isAvailable waits
// (really sleeps) up to its time-out for the next step.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

#include "ChannelControl.h"
#include "interfaces.h"

class ScriptedChannel : public IUChannelImpl
{
public:
    struct Step
    {
        std::string bytes;
        int delayMs = 0;
    };

    int openResult = 0;
    int endResult = -2;
    int writeResult = 0;  // 0: accept every write whole; otherwise the answer of Write
    int opens = 0;
    int closes = 0;
    unsigned long long deadline = 0;  // last CHANNEL_IOCTL_SET_DEADLINE
    int deadlineCalls = 0;
    int readHandle = -1;  // answered by getReadHandle (a layer above may need a descriptor)

    void script(std::deque<Step> steps)
    {
        m_steps = std::move(steps);
        m_due = now();
        if (!m_steps.empty())
            m_due += m_steps.front().delayMs;
    }

    const std::string& written() const { return m_written; }

    int getType() override { return 0; }
    int Open() override
    {
        ++opens;
        m_bOpened = openResult == 0;
        return openResult;
    }
    int Close() override
    {
        ++closes;
        m_bOpened = false;
        return 0;
    }
    bool isOpened() override { return m_bOpened; }
    int Read(char* buffer, int size) override
    {
        if (m_steps.empty())
            return endResult;
        if (now() < m_due)
            return 0;
        Step& step = m_steps.front();
        const int n = std::min<int>(size, static_cast<int>(step.bytes.size()));
        std::memcpy(buffer, step.bytes.data(), static_cast<size_t>(n));
        step.bytes.erase(0, static_cast<size_t>(n));
        if (step.bytes.empty()) {
            m_steps.pop_front();
            m_due = now() + (m_steps.empty() ? 0 : m_steps.front().delayMs);
        }
        m_nBytesReceived += n;
        return n;
    }
    int Write(const char* buffer, int offset, int length) override
    {
        if (writeResult != 0)
            return writeResult;
        m_written.append(buffer + offset, static_cast<size_t>(length));
        return length;
    }
    int isAvailable(int timeoutMs) override
    {
        if (m_steps.empty())
            return 1;  // the end is there to be read
        const long long wait = static_cast<long long>(m_due) - static_cast<long long>(now());
        if (wait <= 0)
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(wait, timeoutMs)));
        return now() >= m_due ? 1 : 0;
    }
    int getReadHandle() override { return readHandle; }
    int IOControl(int code, intptr_t arg1, intptr_t) override
    {
        if (code != CHANNEL_IOCTL_SET_DEADLINE)
            return 3;
        ++deadlineCalls;
        deadline = static_cast<unsigned long long>(arg1);
        return 0;
    }

private:
    static unsigned long long now() { return SMonotonicMs(); }

    std::deque<Step> m_steps;
    unsigned long long m_due = 0;
    std::string m_written;
};
