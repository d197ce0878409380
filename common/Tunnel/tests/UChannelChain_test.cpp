// Building channel stacks from the flag word and the settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EventHandlerImplBase.h"
#include "UChannelChain.h"
#include "UException.h"
#include "UHashTable.h"
#include "USSLChannel.h"
#include "USocketChannel.h"
#include "support/CapturingErrorLog.h"

namespace {

// The socket channel with TLS over it.
constexpr unsigned long kTls = U_ENABLE_SOCKET_CHANNEL | U_ENABLE_SSL_CHANNEL;
// A bit that names no layer.
constexpr unsigned long kUnknownFlag = 0x1000;

// Goes through CString's const char* conversion, so gtest can compare and print the text as
// std::string.
std::string str(const CString& text)
{
    return std::string(static_cast<const char*>(text));
}

// Reads getType from index 0 upward, so the list starts at the bottom layer.
std::vector<int> typesOf(UChannelChain& chain)
{
    std::vector<int> types;
    for (int i = 0; i < chain.getChannelCount(); ++i)
        types.push_back(chain.getChannel(i)->getType());
    return types;
}

// A function-local static, so every caller shares one list. The host and port are set again on
// each call.
UPropertyList& gatewaySettings()
{
    static UPropertyList settings;
    settings.setProperty("TunnelHost", "gw.example");
    settings.setProperty("TunnelPort", "443");
    return settings;
}

// Each case checks the layer types, that index 0 and the last index are the bottom and top, the
// log's "enter" line and SChannelChainFlagText. The proxy bit is printed but adds no layer. Bits
// with no name follow "unknown flags:", e.g. 0x1005 prints both names, then 0x1000.
TEST(ChannelChain, FlagWordNamesTheLayersBottomUp)
{
    const struct
    {
        unsigned long flags;
        std::vector<int> types;
        const char* flagText;
    } cases[] = {
        {kTls, {CHANNEL_TYPE_SOCKET, CHANNEL_TYPE_SSL}, "0x5: U_ENABLE_SOCKET_CHANNEL U_ENABLE_SSL_CHANNEL"},
        {kTls | U_ENABLE_PROXY_CHANNEL, {CHANNEL_TYPE_SOCKET, CHANNEL_TYPE_SSL},
         "0x7: U_ENABLE_SOCKET_CHANNEL U_ENABLE_SSL_CHANNEL U_ENABLE_PROXY_CHANNEL"},
        {U_ENABLE_SOCKET_CHANNEL | U_USE_BLOCKING_SOCKET, {CHANNEL_TYPE_SOCKET},
         "0x401: U_ENABLE_SOCKET_CHANNEL U_USE_BLOCKING_SOCKET"},
        {kTls | kUnknownFlag, {CHANNEL_TYPE_SOCKET, CHANNEL_TYPE_SSL},
         "0x1005: U_ENABLE_SOCKET_CHANNEL U_ENABLE_SSL_CHANNEL unknown flags:0x1000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flagText);
        CapturingErrorLog log(63);
        UChannelChain chain;
        chain.createChain(c.flags, gatewaySettings());
        EXPECT_EQ(c.types, typesOf(chain));
        EXPECT_EQ(chain.getChannel(0), chain.getBottomChannel());
        EXPECT_EQ(chain.getChannel(chain.getChannelCount() - 1), chain.getTopChannel());
        // Only a two-layer stack is checked for the top layer sitting directly on the bottom one.
        if (chain.getChannelCount() == 2) {
            EXPECT_EQ(chain.getBottomChannel(), chain.getTopChannel()->getTransport());
        }
        EXPECT_TRUE(log.contains(std::string("enter, ") + c.flagText)) << log.text();
        EXPECT_EQ(c.flagText, str(SChannelChainFlagText(c.flags)));
    }
}

// The try/catch keeps the exception's text for inspection, then shows the chain left empty: no
// layers, null ends, and no error code or text recorded.
TEST(ChannelChain, WithoutTheSocketBitNothingIsBuilt)
{
    UChannelChain chain;
    try {
        chain.createChain(U_ENABLE_SSL_CHANNEL, gatewaySettings());
        FAIL() << "no exception";
    } catch (const UException& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("Invalid argument EnabledChannels - socket"));
    }
    EXPECT_EQ(0, chain.getChannelCount());
    EXPECT_EQ(nullptr, chain.getTopChannel());
    EXPECT_EQ(nullptr, chain.getBottomChannel());
    EXPECT_EQ(0, chain.getLastErrorCode());
    EXPECT_EQ("", str(chain.getLastErrorText()));
}

// A missing host or an out-of-range port is logged but still builds both layers. A null in a case
// leaves that property unset. Port 65536 is logged as 0, and the last case logs both lines.
TEST(ChannelChain, MissingHostAndPortAreLoggedOnly)
{
    const struct
    {
        const char* host;
        const char* port;
        std::vector<const char*> lines;
    } cases[] = {
        {nullptr, "443", {"Argument Host is empty"}},
        {"gw", "65536", {"Argument Port is 0"}},
        {"", nullptr, {"Argument Host is empty", "Argument Port is 0"}},
    };
    for (const auto& c : cases) {
        CapturingErrorLog log(2);
        UPropertyList settings;
        if (c.host != nullptr)
            settings.setProperty("TunnelHost", c.host);
        if (c.port != nullptr)
            settings.setProperty("TunnelPort", c.port);
        UChannelChain chain;
        chain.createChain(kTls, settings);
        EXPECT_EQ(2, chain.getChannelCount());
        for (const char* line : c.lines)
            EXPECT_TRUE(log.contains(line)) << log.text();
    }
}

// The settings count is compared before and after, so createChain must neither add nor remove
// entries in the caller's list. ServerName reaches the TLS layer, and host and port come back from
// the top layer's own properties.
TEST(ChannelChain, SettingsReachEveryLayerAndTheCallersListStaysAsItWas)
{
    UPropertyList settings;
    settings.setProperty("TunnelHost", "gw.example");
    settings.setProperty("TunnelPort", "8443");
    settings.setProperty("ServerName", "portal.example");
    const int count = settings.getCount();
    UChannelChain chain;
    chain.createChain(kTls, settings);
    EXPECT_EQ(count, settings.getCount());
    // The cast holds because kTls puts the TLS channel on top, as the first test's first case
    // shows.
    EXPECT_EQ("portal.example", str(static_cast<USSLChannel*>(chain.getTopChannel())->getServerName()));
    UPropertyList state;
    chain.getTopChannel()->getProperties(state);
    EXPECT_EQ("gw.example", str(state.getValue("TunnelHost", "")));
    EXPECT_EQ("8443", str(state.getValue("TunnelPort", "")));
}

// Tunnel layers plug in through the builder without the chain knowing their classes.
class MarkerLayer : public IUChannelImpl
{
public:
    using IUChannelImpl::IUChannelImpl;
    // Reports the compression type so the chain can be checked for it. Nothing else is overridden.
    int getType() override { return CHANNEL_TYPE_COMPRESSION; }
};

// Holds the layer the builder made, so the test can compare it with the chain's top.
IUChannel* g_builtLayer = nullptr;
// Adds a layer only when the compression bit is set, on top of the current top. The later rebuild
// logs "destroying channel #3", so the chain destroys the layers it was given.
void buildMarkerLayer(UChannelChain& chain, unsigned long flags, UPropertyList&)
{
    if ((flags & U_ENABLE_COMPRESSION_CHANNEL) != 0) {
        g_builtLayer = new MarkerLayer(chain.getTopChannel());
        chain.add(g_builtLayer);
    }
}

// With no builder installed, asking for a tunnel layer throws. With one installed, the stack has
// three layers and the built one on top. Rebuilding with only the socket bit destroys the old
// stack and leaves one layer.
TEST(ChannelChain, TunnelLayersComeFromTheInstalledBuilderAndRebuildsDestroyTheOldStack)
{
    UChannelChain chain;
    EXPECT_THROW(chain.createChain(kTls | U_ENABLE_COMPRESSION_CHANNEL, gatewaySettings()), UException);  // no builder
    UChannelChain::setTunnelLayerBuilder(&buildMarkerLayer);
    CapturingErrorLog log(63);
    chain.createChain(kTls | U_ENABLE_COMPRESSION_CHANNEL, gatewaySettings());
    EXPECT_EQ(3, chain.getChannelCount());
    EXPECT_EQ(g_builtLayer, chain.getTopChannel());
    chain.createChain(U_ENABLE_SOCKET_CHANNEL, gatewaySettings());
    EXPECT_TRUE(log.contains("destroying channel #3. Stats")) << log.text();
    EXPECT_EQ(1, chain.getChannelCount());
    // The builder is static, so it is cleared again here. Otherwise later chains would still call
    // it, and the no-builder throw above depends on none being installed.
    UChannelChain::setTunnelLayerBuilder(nullptr);
}

}  // namespace
