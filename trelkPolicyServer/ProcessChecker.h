#pragma once

#include "CheckerBase.h"
#include "ProcessCheckerInspector.h"
#include "ProcessCommandLines.h"

// Checker type CHECK_PROCESS: the request is a process expression (see ExpressionParser),
// the reply "result=1" or "result=0". Every run answers for the processes running then: it
// lists them through descriptors the checker keeps for its next run (ProcessCommandLines),
// unless each item it looks at still holds for the process that matched it last time.
class ProcessChecker : public CheckerBase {
public:
    explicit ProcessChecker(const std::vector<char>& request);

    int GetType() const override;
    bool DoRun(const std::vector<char>& request, std::vector<char>& reply) override;

private:
    ProcessCommandLines m_commandLines;
    RememberedMatches m_matches;
};
