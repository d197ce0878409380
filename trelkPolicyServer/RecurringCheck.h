#pragma once

#include <chrono>
#include <cstdint>

// The recurring state of the daemon: once a check with the recurring bit has answered, the
// process stays alive, sends a heartbeat to the gateway every period and runs the kept
// checkers again; a changed result logs the gateway session out with a reason code.

// Time from the reply (and from the end of each round) to the next round.
constexpr std::chrono::seconds RECURRING_PERIOD{5};
// Failed heartbeats in a row that are tolerated; the next one stops the process.
constexpr uint32_t MAX_FAILED_HEARTBEATS = 5;
// Logout requests of one termination (the reason code goes with the first only).
constexpr int MAX_LOGOUT_ATTEMPTS = 5;

// Answer of VemraSession::Heartbeat.
enum HeartbeatResult {
    HEARTBEAT_ALIVE = 0,         // the gateway answered
    HEARTBEAT_SESSION_GONE = 1,  // the gateway answered 404: the session no longer exists
    HEARTBEAT_FAILED = 2,        // any other failure
};

// The steps of one recurring round, in the order they can come.
enum RoundStep {
    ROUND_HEARTBEAT,  // ask the gateway whether the session still lives
    ROUND_RECHECK,    // run the kept checkers again
    ROUND_LOGOUT,     // a result changed: log the session out with its reason code, then stop
    ROUND_STOP,       // the session is gone or the gateway silent: stop without a logout
    ROUND_WAIT,       // nothing changed: time the next round
};

// The step's name as the log writes it.
const char* RoundStepName(RoundStep step);

// The logout reason code for a changed result of a checker of that CheckerType (0 for a
// type without one).
uint32_t HangupCodeFor(int checkerType);
