// The host-name cache, with a scripted resolver and clock (and once the real resolver
// against /etc/hosts).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "EventTypes.h"
#include "UDNSCacheEx.h"
#include "support/CapturingErrorLog.h"
#include "support/ScriptedResolver.h"

namespace {

// Goes through CString's const char* conversion, so gtest can compare and print the text.
std::string str(const CString& text)
{
    return std::string(static_cast<const char*>(text));
}

// SetUp installs the scripted resolver in the cache and a clock that reads the fixture's now. A
// test moves time by changing now.
class DNSCache : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resolver.install(cache);
        cache.setClock([this] { return now; });
    }

    // The answer and the address for one position.
    std::pair<int, std::string> at(const char* name, int index)
    {
        // Preset so the result shows whether the call wrote an address. Every case here overwrites
        // it, failures included, which write the name back.
        CString address("untouched");
        const int rc = cache.ResolveHostName(name, index, &address);
        return {rc, str(address)};
    }

    ScriptedResolver resolver;
    time_t now = 1000000;
    UDNSCacheEx cache;
};

// Addresses and the empty name fill index 0 with themselves and answer 0. Index 1 answers 5 with
// the same text written. "bad:host:443" fails, the resolver is never called, and a null output
// pointer gives EVENT_RESULT_FAILED.
TEST_F(DNSCache, LiteralsAndEmptyNamesAnswerThemselvesWithoutTheResolver)
{
    struct Case
    {
        const char* name;
        int index;
        int rc;
        const char* address;
    };
    const Case cases[] = {
        {"192.0.2.1", 0, 0, "192.0.2.1"}, {"192.0.2.1", 1, 5, "192.0.2.1"},
        {"2001:db8::1", 0, 0, "2001:db8::1"}, {"2001:db8::1", 1, 5, "2001:db8::1"},
        {"", 0, 0, ""}, {"", 1, 5, ""},
        {"bad:host:443", 0, 5, "bad:host:443"},  // neither a name nor an address
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::make_pair(c.rc, std::string(c.address)), at(c.name, c.index));
    }
    EXPECT_TRUE(resolver.calls.empty());
    EXPECT_EQ(EVENT_RESULT_FAILED, cache.ResolveHostName("gw.test", 0, nullptr));
}

// The resolver's order is v6a, unix, v4 .10, v6b, v4 .11. The cache gives .10, .11, then v6a, v6b,
// and drops the non-IP entry. Index 4 is past the end and answers 5 with the name, index -1 fails,
// and one resolver call serves every index.
TEST_F(DNSCache, AnswersIPv4BeforeIPv6InResolverOrder)
{
    resolver.answers["gw.test"] = {"2001:db8::a", "unix", "192.0.2.10", "2001:db8::b", "192.0.2.11"};
    const std::pair<int, std::string> expected[] = {
        {0, "192.0.2.10"}, {0, "192.0.2.11"}, {0, "2001:db8::a"}, {0, "2001:db8::b"}, {5, "gw.test"}};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(expected[i], at("gw.test", i)) << i;
    EXPECT_EQ(EVENT_RESULT_FAILED, at("gw.test", -1).first);
    EXPECT_EQ(1, resolver.calls["gw.test"]);
    // Both families are asked for, stream sockets over TCP.
    EXPECT_EQ(AF_UNSPEC, resolver.lastHints.ai_family);
    EXPECT_EQ(SOCK_STREAM, resolver.lastHints.ai_socktype);
    EXPECT_EQ(IPPROTO_TCP, resolver.lastHints.ai_protocol);
}

// An answer is reused through exactly 1800 seconds. At +1800 the uppercased name still hits the
// cached entry, while at +1801 the resolver is asked again and its new address is returned.
TEST_F(DNSCache, KeepsAnswersForThirtyMinutes)
{
    resolver.answers["gw.test"] = {"192.0.2.1"};
    EXPECT_EQ(EVENT_RESULT_DONE, at("gw.test", 0).first);
    now += 1800;
    EXPECT_EQ(EVENT_RESULT_DONE, at("GW.TEST", 0).first);  // same entry, names compare without case
    EXPECT_EQ(1, resolver.calls["gw.test"]);

    resolver.answers["gw.test"] = {"192.0.2.2"};
    now += 1;
    EXPECT_EQ(std::make_pair(0, std::string("192.0.2.2")), at("gw.test", 0));
    EXPECT_EQ(2, resolver.calls["gw.test"]);
}

// A failed look-up is not kept, and the log carries gai_strerror of the scripted resolver's
// EAI_NONAME. So once an answer is scripted, the next call resolves it with a second resolver
// call.
TEST_F(DNSCache, AsksAgainAfterAFailedLookUpAndLogsTheResolversReason)
{
    CapturingErrorLog log(63);
    EXPECT_EQ(std::make_pair(5, std::string("nowhere.test")), at("nowhere.test", 0));
    EXPECT_TRUE(log.contains(std::string("Unable to resolve, nowhere.test, ") + gai_strerror(EAI_NONAME) + "\n"))
        << log.text();
    resolver.answers["nowhere.test"] = {"192.0.2.3"};
    EXPECT_EQ(std::make_pair(0, std::string("192.0.2.3")), at("nowhere.test", 0));
    EXPECT_EQ(2, resolver.calls["nowhere.test"]);

    // An answer without a usable address is not kept either.
    resolver.answers["unix.test"] = {"unix"};
    EXPECT_EQ(EVENT_RESULT_FAILED, at("unix.test", 0).first);
    EXPECT_EQ(EVENT_RESULT_FAILED, at("unix.test", 0).first);
    EXPECT_EQ(2, resolver.calls["unix.test"]);
}

// The preferred address is set under a mixed-case name and is then the only position: index 1
// fails, the resolver is never called, and it survives 100000 seconds.
TEST_F(DNSCache, APreferredAddressIsTheOnlyAddressUntilDropped)
{
    resolver.answers["gw.test"] = {"192.0.2.1", "192.0.2.2"};
    EXPECT_EQ(0, cache.SetPreferredAddress("GW.Test", "192.0.2.2"));
    EXPECT_EQ(std::make_pair(0, std::string("192.0.2.2")), at("gw.test", 0));
    EXPECT_EQ(EVENT_RESULT_FAILED, at("gw.test", 1).first);
    EXPECT_TRUE(resolver.calls.empty());
    now += 100000;  // preferred addresses never expire
    EXPECT_EQ(std::make_pair(0, std::string("192.0.2.2")), at("gw.test", 0));

    CString preferred;
    cache.GetPreferredAddress("gw.TEST", preferred);
    EXPECT_EQ("192.0.2.2", str(preferred));

    // Replacing keeps one item; an empty text counts as none; null drops it.
    cache.SetPreferredAddress("gw.test", "");
    // The empty text dropped the preference, so index 1 is the resolver's second address, not the
    // preferred one.
    EXPECT_EQ(std::make_pair(0, std::string("192.0.2.2")), at("gw.test", 1));
    cache.SetPreferredAddress("gw.test", "192.0.2.9");
    cache.SetPreferredAddress("gw.test", nullptr);
    // After replacing with .9 and then passing null, index 0 is the resolver's first address and
    // no preference is left.
    EXPECT_EQ(std::make_pair(0, std::string("192.0.2.1")), at("gw.test", 0));
    cache.GetPreferredAddress("gw.test", preferred);
    EXPECT_TRUE(preferred.IsEmpty());

    // Null host names change nothing.
    preferred = "kept";
    // A null host answers 0 and leaves the output text as it was.
    EXPECT_EQ(0, cache.SetPreferredAddress(nullptr, "192.0.2.5"));
    EXPECT_EQ(0, cache.GetPreferredAddress(nullptr, preferred));
    EXPECT_EQ("kept", str(preferred));
}

// Clear drops preferred addresses, so other.test fails without a scripted answer, and drops cached
// answers, so gw.test costs a second resolver call.
TEST_F(DNSCache, ClearForgetsPreferredAddressesAndAnswers)
{
    resolver.answers["gw.test"] = {"192.0.2.1"};
    cache.SetPreferredAddress("other.test", "192.0.2.8");
    EXPECT_EQ(EVENT_RESULT_DONE, at("gw.test", 0).first);
    cache.Clear();
    EXPECT_EQ(EVENT_RESULT_FAILED, at("other.test", 0).first);
    EXPECT_EQ(EVENT_RESULT_DONE, at("gw.test", 0).first);
    EXPECT_EQ(2, resolver.calls["gw.test"]);
}

TEST(DNSCacheSystemResolver, ResolvesLocalhostFromTheHostsFile)
{
    UDNSCacheEx cache;
    CString address;
    ASSERT_EQ(0, cache.ResolveHostName("localhost", 0, &address));
    EXPECT_EQ("127.0.0.1", str(address));
}

}  // namespace
