// The stand-in gateway requests: they check the port like the real ones, then fail visibly.
// Delete together with SwellgateServicesStandIn.cpp.
#include "USwellgateServices.h"

#include "UException.h"
#include "testing/CapturingErrorLog.h"

#include <gtest/gtest.h>

namespace {

// Every request answers nonzero whatever the port, transport or last argument, and each request
// kind logs its own "gateway client not available" line, checked once both kinds have run.
TEST(SwellgateServicesStandIn, EveryRequestFailsAndSaysWhy)
{
    CapturingErrorLog log;
    int status = 200;
    // The status starts at 200 and the call writes 0 through the pointer, so a failed request
    // leaves no stale status behind.
    EXPECT_NE(0, SDoSwellgateInspectionPing("gw.example", 443, "/vdesk/trelk_recurring_check.eui?nonce=1", "sid",
                                            SWELLGATE_TRANSPORT_TLS, &status));
    EXPECT_EQ(0, status);
    // A null status pointer is accepted.
    EXPECT_NE(0, SDoSwellgateInspectionPing("gw.example", 80, "/", "sid", SWELLGATE_TRANSPORT_PLAIN, nullptr));
    EXPECT_NE(0, SDoSwellgateLogout("gw.example", 443, "sid", SWELLGATE_TRANSPORT_TLS, 0x6003));
    EXPECT_NE(0, SDoSwellgateLogout("gw.example", 443, "sid", SWELLGATE_TRANSPORT_TLS, 0));
    EXPECT_TRUE(log.contains("SDoSwellgateInspectionPing(), gateway client not available")) << log.text();
    EXPECT_TRUE(log.contains("SDoSwellgateLogout(), gateway client not available")) << log.text();
}

// A port that cannot fit in 16 bits throws UException before the request goes further. The status,
// preset to 7, is left unchanged, so the check runs before the status is written. Only the text
// for 65536 is checked.
TEST(SwellgateServicesStandIn, PortAbove65535IsRefusedBeforeSending)
{
    CapturingErrorLog log;
    int status = 7;
    EXPECT_THROW(SDoSwellgateInspectionPing("gw", 65536, "/", "sid", 0, &status), UException);
    EXPECT_EQ(7, status);
    EXPECT_THROW(SDoSwellgateLogout("gw", 70000, "sid", 0, 1), UException);
    EXPECT_TRUE(log.contains("input value is greater then UINT16_MAX, 65536")) << log.text();
}

} // namespace
