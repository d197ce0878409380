// The signed client-data text of the common library, checked against Python's hmac with the
// build's key.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ClientData.h"
#include "str_helper.h"
#include "support/PythonHmac.h"

namespace {

// Converts through CString's const char* conversion so that gtest can compare and print the
// result.
std::string str(const CString& text)
{
    return std::string(static_cast<const char*>(text));
}

}  // namespace

TEST(SignedClientText, SignatureCoversExactlyTheTextBeforeIt)
{
    struct Case {
        const char* session;
        const char* deviceInfo;
        const char* agentResult;
        const char* token;
        const char* unsigned_;
    };
    // Each row gives the inputs and the exact text expected before the signature: the four fields
    // in a fixed order joined by "&". Only agent_result is expected to differ from its input.
    const Case cases[] = {
        {"", "<agent_info/>", "", "tok1", "session=&device_info=<agent_info/>&agent_result=&token=tok1"},
        {"s1", "ZGV2aWNl", "result", "", "session=s1&device_info=ZGV2aWNl&agent_result=cmVzdWx0&token="},
        {"", "", "", "", "session=&device_info=&agent_result=&token="},
    };
    for (const Case& c : cases) {
        CString signedText = SClientTextUnsigned(c.session, c.deviceInfo, c.agentResult, c.token);
        // Signing appends "&signature=" and the signature to the same CString.
        ASSERT_TRUE(SSignClientText(signedText));
        const std::string text = str(signedText);
        const std::string prefix = std::string(c.unsigned_) + "&signature=";
        ASSERT_EQ(text.substr(0, prefix.size()), prefix);
        const std::string signature = text.substr(prefix.size());
        // 24 characters ending in "==" is the base64 length of a 16-byte value.
        EXPECT_EQ(signature.size(), 24u);
        EXPECT_EQ(signature.substr(22), "==");
        // Must equal an HMAC computed independently over exactly the unsigned prefix.
        EXPECT_EQ(signature, PythonHmac(c.unsigned_)) << c.unsigned_;
    }
}
