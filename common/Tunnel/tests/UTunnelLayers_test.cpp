// The tunnel layers that the flag word adds to a chain.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ChannelTypes.h"
#include "UChannelChain.h"
#include "UException.h"
#include "UHashTable.h"
#include "UTunnelLayers.h"
#include "support/CapturingErrorLog.h"

namespace {

// Collects each channel's type from index 0 upward, in the same order as the expected list in
// Case::types.
std::vector<int> typesOf(UChannelChain& chain)
{
    std::vector<int> types;
    for (int i = 0; i < chain.getChannelCount(); ++i)
        types.push_back(chain.getChannel(i)->getType());
    return types;
}

struct Case
{
    unsigned long flags;
    std::vector<int> types;  // bottom first
    const char* error;       // nullptr: builds
};

class TunnelLayers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SInstallTunnelLayers();
        settings.setProperty("TunnelHost", "gw.example");
        settings.setProperty("TunnelPort", "443");
    }
    void check(const Case& c)
    {
        // Labels any failure with the text of the flag word, so the failing row of a table can be
        // told apart.
        SCOPED_TRACE(static_cast<const char*>(SChannelChainFlagText(c.flags)));
        UChannelChain chain;
        if (c.error == nullptr) {
            // No try here: an unexpected exception escapes check and fails the test.
            chain.createChain(c.flags, settings);
        } else {
            try {
                chain.createChain(c.flags, settings);
                // Reached only when createChain returned although the case expects an error.
                ADD_FAILURE() << "no exception";
            } catch (const UException& e) {
                // strstr matches a substring, so c.error only has to appear somewhere in the
                // message.
                EXPECT_NE(nullptr, strstr(e.getMessage(), c.error)) << e.getMessage();
            }
        }
        // Checked after both branches, so a case that throws also pins down the layers left in the
        // chain.
        EXPECT_EQ(c.types, typesOf(chain));
        // Every layer stands on the one created before it.
        for (int i = 1; i < chain.getChannelCount(); ++i)
            EXPECT_EQ(chain.getChannel(i - 1), chain.getChannel(i)->getTransport()) << i;
    }
    // Shared by every check in a test; a test may add properties between checks, as the session
    // test does.
    UPropertyList settings;
};

TEST_F(TunnelLayers, FlagWordBuildsTheStackBottomUp)
{
    const Case cases[] = {
        {0x41, {CHANNEL_TYPE_UDP_SOCKET}, nullptr},
        {0x3D,
         {CHANNEL_TYPE_SOCKET, CHANNEL_TYPE_SSL, CHANNEL_TYPE_HTTP, CHANNEL_TYPE_COMPRESSION, CHANNEL_TYPE_PASSIVE_FTP},
         nullptr},
        {0x1009, {CHANNEL_TYPE_SOCKET, CHANNEL_TYPE_HTTP}, nullptr},
        {0x35, {CHANNEL_TYPE_SOCKET, CHANNEL_TYPE_SSL, CHANNEL_TYPE_COMPRESSION, CHANNEL_TYPE_PASSIVE_FTP}, nullptr},
        {0x151, {CHANNEL_TYPE_UDP_SOCKET, CHANNEL_TYPE_COMPRESSION, CHANNEL_TYPE_FRAME_PACKETIZER}, nullptr},
        {0x101, {CHANNEL_TYPE_SOCKET, CHANNEL_TYPE_FRAME_PACKETIZER}, nullptr},
        {0x801, {CHANNEL_TYPE_SOCKET, CHANNEL_TYPE_TRELK_FRAME_PACKETIZER, CHANNEL_TYPE_PPP_EMULATION}, nullptr},
        {0x805,
         {CHANNEL_TYPE_SOCKET, CHANNEL_TYPE_SSL, CHANNEL_TYPE_TRELK_FRAME_PACKETIZER, CHANNEL_TYPE_PPP_EMULATION},
         nullptr},
        // The converter and PPP emulation exclude each other; what was built stays.
        {0x901, {CHANNEL_TYPE_SOCKET, CHANNEL_TYPE_FRAME_PACKETIZER},
         " - U_ENABLE_PPP_EMULATION_CHANNEL is not compatible with U_ENABLE_FRAME_PACKETIZER_CHANNEL options"},
    };
    // Each case gets its own chain but reads the same settings.
    for (const Case& c : cases)
        check(c);
}

TEST_F(TunnelLayers, TunnelOpeningWithoutSessionIsOnlyLogged)
{
    CapturingErrorLog log(2);
    check({0x9, {CHANNEL_TYPE_SOCKET, CHANNEL_TYPE_HTTP}, nullptr});
    EXPECT_NE(std::string::npos, log.text().find("Session ID is empty")) << log.text();
    // Any non-empty SessionID suffices here; only the presence of the warning is checked.
    settings.setProperty("SessionID", "c2Vzc2lvbg==");
    // A fresh capture, so the second check's log is judged on its own, without the first check's
    // line.
    CapturingErrorLog quiet(2);
    check({0x9, {CHANNEL_TYPE_SOCKET, CHANNEL_TYPE_HTTP}, nullptr});
    EXPECT_EQ(std::string::npos, quiet.text().find("Session ID is empty")) << quiet.text();
}

}  // namespace
