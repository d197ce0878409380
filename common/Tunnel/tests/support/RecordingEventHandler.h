// A host for tests: records every event it receives and answers as the test says.
//
//     RecordingEventHandler host;
//     host.addresses["gw.test"] = {"127.0.0.2", "127.0.0.1"};   // answers EVENT_RESOLVE_HOST_NAME
//     channel.setEventHandler(&host);
//     ... host.events() ...
//
// Name resolution answers the listed addresses by position (5 past the end); a name not
// listed answers `unlistedAnswer` (3 by default: "not handled"). Every other event
// answers `otherAnswer`. Safe to call from several threads.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "interfaces.h"

struct RecordedEvent
{
    int event;
    unsigned int flags;
    intptr_t pContext1;
    intptr_t pContext2;
    std::string descr;  // szDescr, "" for null
    bool hasDescr;
    std::string text1;  // pContext1 read as a C text for the events that carry one there

    bool operator==(const RecordedEvent& o) const
    {
        return event == o.event && flags == o.flags && descr == o.descr && text1 == o.text1;
    }
};

class RecordingEventHandler : public IUEventHandler
{
public:
    std::map<std::string, std::vector<std::string>> addresses;
    int unlistedAnswer = EVENT_RESULT_NOT_HANDLED;
    int otherAnswer = EVENT_RESULT_NOT_HANDLED;

    int HandleEvent(int event, unsigned int flags, intptr_t pContext1, intptr_t pContext2,
                    const char* szDescr) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        RecordedEvent record{event, flags, pContext1, pContext2, szDescr ? szDescr : "", szDescr != nullptr, ""};
        if (event == EVENT_SET_PREFERRED_TUNNEL_IP_FOR_HOST_NAME && pContext1 != 0)
            record.text1 = reinterpret_cast<const char*>(pContext1);
        m_events.push_back(record);

        if (event != EVENT_RESOLVE_HOST_NAME)
            return otherAnswer;
        auto it = addresses.find(record.descr);
        if (it == addresses.end())
            return unlistedAnswer;
        if (flags >= it->second.size())
            return EVENT_RESULT_FAILED;
        *reinterpret_cast<CString*>(pContext1) = it->second[flags].c_str();
        return EVENT_RESULT_DONE;
    }

    IUEventHandler2* getEventHandler2() override { return nullptr; }

    std::vector<RecordedEvent> events() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<RecordedEvent> m_events;
};
