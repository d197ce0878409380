// The one limit of a stalled tunnel pass.
#pragma once

// How long a side of a tunnel pass may make no progress while the pass waits on it: take none
// of the bytes that wait for it, stay silent after the other side's end, leave a TLS record
// incomplete from its first byte; and how long the tunnel harness's lingering close waits for
// a local peer that takes nothing. Each counts from the side's last progress, so a slow side
// that moves is served and one that stops is cut. 30 s, the TLS layer's receive limit.
// A build with TRELK_TEST_LIMITS takes TRELK_TEST_STALL_LIMIT_MS (milliseconds, 1 to 30000)
// from the environment instead, read once, so that tests of these limits need not wait 30 s
// each; other builds never read it.
unsigned tunnelStallLimitMs();
