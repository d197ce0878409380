#pragma once

#include "CheckerBase.h"
#include "ProcessCommandLines.h"

// Checker type CHECK_PROCESS: the request is a process expression (see ExpressionParser),
// the reply "result=1" or "result=0". The processes are listed afresh on every run, through
// descriptors the checker keeps for its next run (ProcessCommandLines).
class ProcessChecker : public CheckerBase {
public:
    explicit ProcessChecker(const std::vector<char>& request);

    int GetType() const override;
    bool DoRun(const std::vector<char>& request, std::vector<char>& reply) override;

private:
    ProcessCommandLines m_commandLines;
};
