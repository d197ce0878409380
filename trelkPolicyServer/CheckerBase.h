#pragma once

#include <vector>

// An endpoint checker: built from the request bytes of one check command, it runs the check in
// DoRun and leaves a reply text and a result flag. Checkers are held by boost::shared_ptr;
// a kept (recurring) checker runs again with the same request.
class CheckerBase {
public:
    explicit CheckerBase(const std::vector<char>& request) : m_request(request) {}
    virtual ~CheckerBase() = default;

    // The CheckerType code of the class.
    virtual int GetType() const = 0;
    // Runs the check; fills (replaces or, for the inspector library, may keep) reply and
    // answers the result flag. Callers pass the checker's own request and reply.
    virtual bool DoRun(const std::vector<char>& request, std::vector<char>& reply) = 0;

    // DoRun on the checker's own request and reply.
    bool Run() { return DoRun(m_request, m_reply); }

    const std::vector<char>& GetRequest() const { return m_request; }
    const std::vector<char>& GetReply() const { return m_reply; }

    // The flag of the first run, kept by the pipe server for a recurring check; no checker
    // reads or writes it itself.
    bool GetLastResult() const { return m_lastResult; }
    void SetLastResult(bool result) { m_lastResult = result; }

protected:
    // Writes the check's announcement line ("0,,,, <text>") whatever the log level.
    static void WriteAnnouncement(const char* text);

private:
    bool m_lastResult = false;
    std::vector<char> m_request;
    std::vector<char> m_reply;
};
