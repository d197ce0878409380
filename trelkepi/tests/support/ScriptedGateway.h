// The gateway simulator (tools/gateway_simulator.py) for the desktop tests: answers scripted per
// page as JSON (the simulator's --script), HTTP and HTTPS on loopback, the test CA trusted
// through Qt's default TLS configuration.
//
//   ScriptedGateway gateway(R"({"/file": [{"status": 200, "body": "x"}]})");
//   ASSERT_TRUE(gateway.ok()) << gateway.error();
//   client.HttpGet(gateway.url("/file"), 5000);
//   gateway.requests(), gateway.requestBodies()   // every request, byte for byte
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include "GatewaySimulator.h"
#include "TestCA.h"
#include "support/ScratchFolder.h"

namespace testsupport {

/// One test CA for the whole test program, trusted by Qt's default TLS configuration (which
/// every client copies when it is made); made at the first call, removed when the program
/// ends.
inline const TestCA& sharedTestCA()
{
    static const TestCA ca;
    static const bool trusted = [] {
        if (!ca.ok())
            return false;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        QList<QSslCertificate> certificates = config.caCertificates();
        certificates += QSslCertificate::fromPath(QString::fromStdString(ca.caFile()));
        config.setCaCertificates(certificates);
        QSslConfiguration::setDefaultConfiguration(config);
        return true;
    }();
    (void)trusted;
    return ca;
}

class ScriptedGateway
{
public:
    /// script: the JSON answers; leaf: the HTTPS certificate (the valid one of the test CA).
    explicit ScriptedGateway(const std::string& script, TestCA::Kind leaf = TestCA::Valid,
                             std::vector<std::string> extraArgs = {})
    {
        const TestCA& ca = sharedTestCA();
        if (!ca.ok()) {
            m_error = "test CA: " + ca.error();
            return;
        }
        Start(script, ca.leaf(leaf), std::move(extraArgs));
    }
    /// The same with a certificate of the test's own (PEM files).
    ScriptedGateway(const std::string& script, const TestCA::Leaf& leaf, std::vector<std::string> extraArgs = {})
    {
        Start(script, leaf, std::move(extraArgs));
    }

    bool ok() const { return m_simulator && m_simulator->ok() && m_simulator->httpsPort() > 0; }
    std::string error() const { return m_simulator ? m_simulator->error() : m_error; }

    /// The URL of path (it may hold a query) on the HTTPS listener, or on the HTTP one.
    QUrl url(const std::string& path, bool https = true) const
    {
        return QUrl(QString::fromStdString(origin(https) + path));
    }
    std::string origin(bool https = true) const
    {
        return (https ? "https://127.0.0.1:" + std::to_string(m_simulator->httpsPort())
                      : "http://127.0.0.1:" + std::to_string(m_simulator->httpPort()));
    }

    std::vector<std::string> requests() const { return m_simulator->requests(); }
    std::vector<std::string> requestLines() const { return m_simulator->requestLines(); }
    std::vector<std::string> requestBodies() const { return m_simulator->requestBodies(); }
    std::vector<std::string> events() const { return m_simulator->events(); }
    std::vector<std::pair<int, std::string>> connections() const { return m_simulator->connections(); }
    GatewaySimulator& simulator() { return *m_simulator; }
    /// The simulator's findings about request n (from 1), JSON; empty when it wrote none.
    std::string check(size_t n) const
    {
        char name[16];
        std::snprintf(name, sizeof name, "/%04zu.check", n);
        std::ifstream file(m_simulator->recordDir() + name);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

private:
    void Start(const std::string& script, const TestCA::Leaf& leaf, std::vector<std::string> extraArgs = {})
    {
        const std::string scriptFile = m_scripts.write("answers.json", script);
        if (scriptFile.empty()) {
            m_error = "cannot write the script: " + m_scripts.error();
            return;
        }
        extraArgs.insert(extraArgs.begin(), {"--script", scriptFile});
        m_simulator = std::make_unique<GatewaySimulator>(std::vector<std::string>{}, &leaf, extraArgs);
    }

    std::string m_error;
    ScratchFolder m_scripts{"trelk-script"};
    std::unique_ptr<GatewaySimulator> m_simulator;
};

}  // namespace testsupport
