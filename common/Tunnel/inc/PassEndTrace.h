// One line, for the detail log at a pass's end, of what the pump held and saw there: each
// side's state and when it last moved, what the pump held for the local side, and what lay in
// the queues of both sockets. It decides nothing: it is what a reader of a failed pass needs to
// tell a side that gave nothing from bytes that came and were not read.
#pragma once

#include <string>

#include "PassEnd.h"

// The line for `record` at `nowMs` (the pump's clock), with the local connection's descriptor
// `localFd` and the tunnel side's TCP socket `tunnelFd` (either negative when there is none),
// and whether the tunnel channel had bytes or news of its end to give (its layers' buffers
// included). Times are milliseconds from the pass's start.
std::string describePassEnd(const PassRecord& record, unsigned long long nowMs, int localFd, int tunnelFd,
                            bool tunnelHasMore);
