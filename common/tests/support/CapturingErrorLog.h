// A log that keeps every line in memory, for tests that assert the exact lines written.
//
//     CapturingErrorLog log;              // installs itself as g_pErrorLog (level 63)
//     codeUnderTest();
//     EXPECT_THAT(log.lines(), Contains("1, /UClasses, 57, UList::addObject, ...\n"));
//
// Lines are kept as handed to WriteLine (without the file log's prefix). The previous
// g_pErrorLog comes back when the object goes. Safe to write from several threads.
#ifndef TRELK_TESTING_CAPTURINGERRORLOG_H
#define TRELK_TESTING_CAPTURINGERRORLOG_H

#include <mutex>
#include <string>
#include <vector>

#include "IUErrorLog.h"

class CapturingErrorLog : public IUErrorLog
{
public:
    /// Installs itself as the process log at `level` (63, the default, writes everything).
    explicit CapturingErrorLog(int level = 63, bool install = true)
        : m_pPrevious(g_pErrorLog), m_bInstalled(install)
    {
        m_nLevel = level;
        if (install)
            g_pErrorLog = this;
    }
    ~CapturingErrorLog() override
    {
        if (m_bInstalled)
            g_pErrorLog = m_pPrevious;
    }
    CapturingErrorLog(const CapturingErrorLog&) = delete;
    CapturingErrorLog& operator=(const CapturingErrorLog&) = delete;

    /// Sets the level without the change line SetLevel writes.
    void setLevelQuietly(int level) { m_nLevel = level; }

    /// Every line so far, in order.
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }
    /// All lines joined, for substring searches.
    std::string text() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::string all;
        for (const std::string& line : m_lines)
            all += line;
        return all;
    }
    /// Whether some line contains `fragment`.
    bool contains(const std::string& fragment) const { return text().find(fragment) != std::string::npos; }
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.clear();
    }

    int Open(const char*, const char*) override { return 0; }
    int Close() override { return 0; }
    int WriteLogByte(const void* bytes, int length) override
    {
        return WriteLine(std::string(static_cast<const char*>(bytes), length > 0 ? length : 0).c_str());
    }
    int WriteLabelledBytes(const char* label, const void* bytes, int length) override
    {
        std::string line(label ? label : "");
        line.append(static_cast<const char*>(bytes), length > 0 ? length : 0);
        return WriteLine(line.c_str());
    }
    int WriteLine(const char* line) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.emplace_back(line ? line : "");
        return 0;
    }
    const char* GetLogPath() override { return ""; }

private:
    IUErrorLog* m_pPrevious;
    bool m_bInstalled;
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

#endif  // TRELK_TESTING_CAPTURINGERRORLOG_H
