// A self-signed gateway that the user accepted is the one the recurring daemon trusts: the
// accepted leaf's fingerprint reaches trelkPolicyServer, whose heartbeats then pass. Run as
// an unprivileged user with a temporary HOME (support/run-as-user.sh).
#include "trelk/qt/CertificatePolicy.h"
#include "trelk/qt/EPChecker.h"
#include "trelk/qt/HttpNetworkManager.h"
#include "trelk/qt/SystemPaths.h"

#include "CertificateMaker.h"
#include "ChildProcesses.h"
#include "ModalAnswer.h"
#include "ScriptedGateway.h"
#include "support/ScratchFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <fstream>

namespace {

using namespace trelk::qt;
using testsupport::ScriptedGateway;

const char kHeartbeat[] = "/vdesk/trelk_recurring_check.eui?nonce=n0nce";

int heartbeats(const ScriptedGateway& gateway)
{
    int count = 0;
    for (const std::string& head : gateway.requests())
        count += head.rfind(std::string("GET ") + kHeartbeat + " ", 0) == 0;
    return count;
}

TEST(CertificatePin, AcceptedGatewayCertificateIsTheDaemonsPin)
{
    const ScratchFolder dir("trelk-flags");
    systemPaths().flagsFile = QString::fromStdString(dir.file("trelk_epi.conf"));
    std::ofstream(systemPaths().flagsFile.toStdString()) << "ALLOW_UNTRUSTED_SERVERS=yes\n";

    CertificateMaker maker;
    maker.Make("gateway", {}, CertificateMaker::SelfSigned);
    const TestCA::Leaf leaf{maker.Dir() + "/gateway.pem", maker.Dir() + "/gateway.key"};
    ScriptedGateway gateway(R"({"/my.policy": [{"status": 200, "body": "ok"}],
                                "/vdesk/trelk_recurring_check.eui": [{"status": 200, "body": ""}]})",
                            leaf);
    ASSERT_TRUE(gateway.ok()) << gateway.error();

    // The user accepts the certificate in the warning.
    HttpNetworkManager client("", false, false);
    QSignalSpy finished(&client, HttpNetworkManager::finishedSignal());
    ModalAnswer yes([](QWidget* w) { w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Yes)->click(); });
    client.HttpGet(gateway.url("/my.policy"), 20000);
    ASSERT_TRUE(finished.count() > 0 || finished.wait(30000));
    ASSERT_EQ(finished.first().at(0).value<Err::HttpNetworkManager>(), Err::Success);
    ASSERT_TRUE(yes.Seen().found);

    // The session hands the accepted leaf to its checker.
    const QUrl gatewayUrl = gateway.url("/");
    const std::string pin = AcceptedCertificates::instance().AcceptedSha256(gatewayUrl);
    ASSERT_EQ(pin.size(), 64u);
    EPChecker checker;
    checker.m_policyServerPath = QCoreApplication::applicationDirPath().toStdString() + "/trelkPolicyServer";
    checker.m_gatewayUrl = gatewayUrl.toString().toStdString();
    checker.m_sessionId = "0123456789abcdef0123456789abcdef";
    checker.m_inspectorId = "process_checker_inspector";
    checker.m_inspectorData = "trelkPolicyServer";
    checker.m_continuousCheck = true;
    checker.m_nonce = "n0nce";
    checker.setPinnedCertificate(pin);
    ASSERT_TRUE(checker.RunCheck());
    EXPECT_EQ(checker.m_result, "result=1");

    // Its heartbeats reach the gateway over TLS with the pinned certificate.
    EXPECT_TRUE(QTest::qWaitFor([&] { return heartbeats(gateway) >= 1; }, 15000)) << gateway.events().size();
    // The daemon is the child that carries the pin (the simulator is a child too).
    int daemons = 0;
    for (const auto& child : testsupport::childProcesses()) {
        const auto environment = testsupport::environmentOf(child.pid);
        if (std::find(environment.begin(), environment.end(), "TRELK_GATEWAY_CERT_SHA256=" + pin) != environment.end()) {
            ++daemons;
            testsupport::killChild(child.pid);
        }
    }
    EXPECT_EQ(daemons, 1);
}

}  // namespace
