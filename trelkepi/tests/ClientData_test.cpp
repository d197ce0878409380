// The signed client data of the inspection posts, against bodies recomputed here with
// OpenSSL's HMAC-MD5 under the build's client-data key.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <string>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <QByteArray>

#include "trelk/qt/EPChecker.h"

namespace {

QByteArray b64(const std::string& bytes)
{
    return QByteArray(bytes.data(), static_cast<int>(bytes.size())).toBase64();
}

std::string hmacBase64(const QByteArray& text)
{
    const QByteArray key = QByteArray::fromHex(TRELK_CLIENT_DATA_KEY_HEX);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    HMAC(EVP_md5(), key.constData(), key.size(), reinterpret_cast<const unsigned char*>(text.constData()),
         static_cast<size_t>(text.size()), digest, &length);
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toBase64().toStdString();
}

std::string machineRecordBase64()
{
    char host[512] = {};
    gethostname(host, sizeof(host) - 1);
    const std::string record = "<agent_info><version>2.0</version><platform>Linux</platform><cpu>x64</cpu>"
                               "<javascript>yes</javascript><activex>no</activex><plugin>yes</plugin><hostname>" +
                               b64(host).toStdString() + "</hostname></agent_info>";
    return b64(record).toStdString();
}

TEST(ClientData, BodiesMatchAnIndependentSignature)
{
    struct Case {
        const char* name;
        std::string deviceInfo;  // member before the call
        std::string result;
        std::string token;
        std::string sentDeviceInfo;  // expected in the text
        std::string sentResult;      // expected after "&agent_result="
    } cases[] = {
        {"first post: the machine record", "", "", "tok1", machineRecordBase64(), ""},
        {"echoed device information", "ZGV2aWNl+/==", "result=1", "t", "ZGV2aWNl+/==", b64("result=1").toStdString()},
        {"NUL inside the result", "d", std::string("abc\0def", 7), "t", "d", b64("abc").toStdString()},
        {"empty token", "d", "x", "", "d", b64("x").toStdString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        trelk::qt::EPChecker checker;
        checker.m_sessionId = "0123456789abcdef0123456789abcdef";
        checker.m_deviceInfo = c.deviceInfo;
        checker.m_result = c.result;
        checker.m_securityToken = c.token;
        ASSERT_TRUE(checker.PrepareClientData());

        const std::string unsigned_ = "session=" + checker.m_sessionId + "&device_info=" + c.sentDeviceInfo +
                                      "&agent_result=" + c.sentResult + "&token=" + c.token;
        const std::string text = unsigned_ + "&signature=" + hmacBase64(QByteArray::fromStdString(unsigned_));
        EXPECT_EQ(checker.m_clientData, "version=2.0&client_data=" + b64(text).toStdString());
        EXPECT_EQ(checker.m_deviceInfo, c.sentDeviceInfo);  // the record is kept for later posts
    }
}

TEST(ClientData, HostNameIsBase64)
{
    // Known answers need a host name of this test's own: a UTS namespace of this thread.
    if (unshare(CLONE_NEWUTS) != 0) {
        char host[512] = {};
        gethostname(host, sizeof(host) - 1);
        EXPECT_EQ(trelk::qt::getHostName(), b64(host).toStdString()) << "no UTS namespace: the machine's name";
        return;
    }
    const std::pair<std::string, std::string> names[] = {
        {"epi-host.example", "ZXBpLWhvc3QuZXhhbXBsZQ=="},  // padded
        {"abc", "YWJj"},                                    // whole groups of three
    };
    for (const auto& [name, expected] : names) {
        ASSERT_EQ(sethostname(name.data(), name.size()), 0);
        EXPECT_EQ(trelk::qt::getHostName(), expected) << name;
    }
}

}  // namespace
