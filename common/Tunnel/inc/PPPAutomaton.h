// The option-negotiation automaton of RFC 1661 section 4: link phases, states, events and
// actions, each named once. The transition table itself lives in UTrelkPPPEngine.cpp.
#pragma once

/// Link phases (RFC 1661 section 3.2).
enum PPP_PHASE : int
{
    PPP_PHASE_DEAD = 0,
    PPP_PHASE_ESTABLISH = 1,
    PPP_PHASE_AUTHENTICATE = 2,
    PPP_PHASE_NETWORK = 3,  ///< the only phase that carries IP packets
    PPP_PHASE_TERMINATE = 4,
};

/// Automaton states (RFC 1661 section 4.2).
enum PPP_STATE : int
{
    PPP_STATE_INITIAL = 0,
    PPP_STATE_STARTING = 1,
    PPP_STATE_CLOSED = 2,
    PPP_STATE_STOPPED = 3,
    PPP_STATE_CLOSING = 4,
    PPP_STATE_STOPPING = 5,
    PPP_STATE_REQ_SENT = 6,
    PPP_STATE_ACK_RCVD = 7,
    PPP_STATE_ACK_SENT = 8,
    PPP_STATE_OPENED = 9,
    PPP_STATE_NO_CHANGE = 10,  ///< table entry: the state stays
    PPP_STATE_COUNT = 10,
};

/// Events (RFC 1661 section 4.3).
enum PPP_EVENT : int
{
    PPP_EVENT_UP = 0,
    PPP_EVENT_DOWN = 1,
    PPP_EVENT_OPEN = 2,
    PPP_EVENT_CLOSE = 3,
    PPP_EVENT_TO_PLUS = 4,    ///< restart timer expired, counter above 0
    PPP_EVENT_TO_MINUS = 5,   ///< restart timer expired, counter used up
    PPP_EVENT_RCR_PLUS = 6,   ///< acceptable Configure-Request
    PPP_EVENT_RCR_MINUS = 7,  ///< Configure-Request answered with a Nak or Reject
    PPP_EVENT_RCA = 8,        ///< Configure-Ack
    PPP_EVENT_RCN = 9,        ///< Configure-Nak or Configure-Reject
    PPP_EVENT_RTR = 10,       ///< Terminate-Request
    PPP_EVENT_RTA = 11,       ///< Terminate-Ack
    PPP_EVENT_RUC = 12,       ///< unknown code (never produced here)
    PPP_EVENT_RXJ_PLUS = 13,  ///< permitted Code- or Protocol-Reject
    PPP_EVENT_RXJ_MINUS = 14, ///< catastrophic Code- or Protocol-Reject
    PPP_EVENT_RXR = 15,       ///< Echo-Request or Discard-Request
    PPP_EVENT_COUNT = 16,
};

/// Actions (RFC 1661 section 4.4); 0 fills empty places.
enum PPP_ACTION : int
{
    PPP_ACTION_NULL = 0,
    PPP_ACTION_IRC = 1,  ///< Initialize-Restart-Count
    PPP_ACTION_SCR = 2,  ///< Send-Configure-Request
    PPP_ACTION_TLS = 3,  ///< This-Layer-Started
    PPP_ACTION_TLF = 4,  ///< This-Layer-Finished
    PPP_ACTION_STR = 5,  ///< Send-Terminate-Request (only counted and logged here)
    PPP_ACTION_STA = 6,  ///< Send-Terminate-Ack
    PPP_ACTION_SCA = 7,  ///< Send-Configure-Ack
    PPP_ACTION_SCN = 8,  ///< Send-Configure-Nak (or -Reject)
    PPP_ACTION_SCJ = 9,  ///< Send-Code-Reject: here, the prepared Nak or Reject
    PPP_ACTION_TLD = 10, ///< This-Layer-Down
    PPP_ACTION_TLU = 11, ///< This-Layer-Up
    PPP_ACTION_ZRC = 12, ///< Zero-Restart-Count
    PPP_ACTION_SER = 13, ///< Send-Echo-Reply
};

const char* PPPPhaseName(int phase);
const char* PPPStateName(int state);
const char* PPPEventName(int event);
const char* PPPActionName(int action);

/// One cell of the transition table: the new state (PPP_STATE_NO_CHANGE to stay) and up to
/// three actions, run in order.
struct PPPTransition
{
    int next;
    PPP_ACTION actions[3];
};

/// The cell for `state` and `event` (both in range).
const PPPTransition& PPPTransitionFor(int state, int event);
