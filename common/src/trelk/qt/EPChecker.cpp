/*
 * Runs endpoint checks and version or install queries against a policy server daemon through
 * PolicyServerPipe, and builds signed client data from the check result. RunCheck maps
 * m_inspectorId to a checker type, and RunPolicyServerCheck stores the daemon's reply in m_result.
 * PrepareClientData signs a text built from the session id, device info, m_result and the security
 * token into m_clientData, so it belongs after a successful check. Each pipe gets the gateway URL,
 * session id, nonce, pinned certificate hash and a deadline from its timeout. Daemon operations
 * catch every exception and answer false through failedExchange.
 */
#include "trelk/qt/EPChecker.h"

#include <cstring>
#include <exception>

#include <boost/filesystem/operations.hpp>

#include "CheckerType.h"
#include "ClientData.h"
#include "PolicyServerCommand.h"
#include "str_helper.h"
#include "trelk/qt/LogSite.h"
#include "trelk/qt/PolicyServerPipe.h"

namespace trelk::qt {

namespace {

// Pairs an inspector id with the checker type code sent to the daemon.
struct InspectorType {
    const char* id;
    uint32_t type;
};
// In the order they are compared.
constexpr InspectorType kInspectors[] = {
    {"process_checker_inspector", CHECK_PROCESS},
    {"file_checker_inspector", CHECK_FILE},
    {"oesis_v4_inspector", CHECK_OESIS4},
    {"oesis_v3_inspector", CHECK_OESIS},
    {"machine_info_checker_inspector", CHECK_MACHINE_INFO},
};

// These two send m_agentExpression as request data; all others send m_inspectorData.
bool isOesisInspector(const std::string& id)
{
    return id == "oesis_v4_inspector" || id == "oesis_v3_inspector";
}

// A request field goes up to its first NUL byte.
std::string upToNul(const std::string& text)
{
    // c_str() stops at the first NUL: "ab\0cd" becomes "ab".
    return std::string(text.c_str());
}

Clock::time_point deadlineAfter(std::chrono::milliseconds timeout)
{
    return Clock::now() + timeout;
}

// Copies exactly GetLength() bytes rather than stopping at a NUL.
std::string toStd(const CString& text)
{
    return std::string(text, static_cast<size_t>(text.GetLength()));
}

bool daemonFileExists(const std::string& path)
{
    // The error_code overload turns a failed lookup into false instead of an exception.
    boost::system::error_code error;
    return boost::filesystem::exists(path, error);
}

// The catch ladder of the daemon operations; call it only inside a catch handler. Logs the
// exception in flight under the operation's own function name ("Failed in <operation>, <what>",
// or "Failed in <operation>: <unknownText>" for anything but a std::exception) and answers false.
bool failedExchange(const char* function, const char* operation, const char* unknownText)
{
    const std::string failed = std::string("Failed in ") + operation;
    try {
        // Rethrows the exception in flight so the handlers below can tell its kind.
        throw;
    } catch (const std::exception& e) {
        ULOG_SITE(::ulog::kError, function, logsite::text(failed.c_str(), e.what()));
    } catch (...) {
        ULOG_SITE(::ulog::kError, function, failed + ": " + unknownText);
    }
    return false;
}

}  // namespace

std::string getHostName()
{
    std::string name;
    if (const int error = SGetHostName(name))
        EPI_LOG_ERROR("getHostname()", "error occurred", error, std::strerror(error));
    // On a lookup error this logs and still encodes whatever name holds.
    return toStd(Base64EncodeText(name.c_str()));
}

bool EPChecker::RunCheck()
{
    // Linear scan; an unknown id logs and fails without contacting the daemon.
    for (const InspectorType& inspector : kInspectors)
        if (m_inspectorId == inspector.id)
            return RunPolicyServerCheck(inspector.type);
    EPI_LOG_ERROR("Unknown inspector ID =", m_inspectorId);
    return false;
}

bool EPChecker::RunPolicyServerCheck(uint32_t checkerType)
{
    try {
        const std::string path = m_policyServerPath;
        // Continuous checks OR the recurring flag into the type, e.g. CHECK_FILE |
        // CHECK_RECURRING.
        const uint32_t header = checkerType | (m_continuousCheck ? CHECK_RECURRING : 0u);
        const std::string data = upToNul(isOesisInspector(m_inspectorId) ? m_agentExpression : m_inspectorData);
        // The size check runs before the path check, so oversized requests fail without touching
        // the daemon path.
        if (!checkRequestFits(header, m_nonce, data)) {
            EPI_LOG_ERROR("Failed in RunPolicyServerCheck", "request data too large");
            return false;
        }
        // The daemon runs only from the program's own folder; no other transport is offered.
        if (!isAppDirPolicyServer(path)) {
            EPI_LOG_ERROR("Failed in RunPolicyServerCheck", "the policy server is not the program's own", path);
            return false;
        }
        std::string reply;
        ExchangeResult exchange;
        {
            PolicyServerPipe pipe(path, {m_gatewayUrl, m_sessionId, m_nonce}, m_pinnedCertificateSha256,
                                  deadlineAfter(m_checkTimeout));
            exchange = sendCheckRequest(header, data, reply, pipe);
        }
        if (!exchange.complete) {
            EPI_LOG_ERROR("Failed in RunPolicyServerCheck", "no complete answer from the policy server");
            return false;
        }
        // m_result changes only on a complete answer; the old value leaves with reply.
        m_result.swap(reply);
        return true;
    } catch (...) {
        return failedExchange(__PRETTY_FUNCTION__, "RunPolicyServerCheck", "interal error");
    }
    return false;
}

// Shared by both version queries under m_versionTimeout; version is untouched on failure.
bool EPChecker::versionQuery(uint32_t command, std::string& version)
{
    std::string reply;
    ExchangeResult exchange;
    {
        PolicyServerPipe pipe(m_policyServerPath, {m_gatewayUrl, m_sessionId, m_nonce}, m_pinnedCertificateSha256,
                              deadlineAfter(m_versionTimeout));
        exchange = sendVersionRequest(pipe, reply, command);
    }
    if (!exchange.succeeded())
        return false;
    version = reply;
    return true;
}

bool EPChecker::GetPolicyServerVersion(std::string& version)
{
    try {
        // A missing daemon file is logged only as detail, not as an error.
        if (!daemonFileExists(m_policyServerPath)) {
            EPI_LOG_DETAIL("File not found", m_policyServerPath);
            return false;
        }
        if (versionQuery(CMD_VERSION, version))
            return true;
        EPI_LOG_DETAIL("Failed to get GetPolicyServerVersion version");
    } catch (...) {
        return failedExchange(__PRETTY_FUNCTION__, "GetPolicyServerVersion", "generic error");
    }
    return false;
}

bool EPChecker::GetOesisVersion(std::string& version)
{
    try {
        if (!daemonFileExists(m_policyServerPath)) {
            EPI_LOG_DETAIL("File not found", m_policyServerPath);
            return false;
        }
        if (versionQuery(CMD_OESIS_VERSION, version))
            return true;
        EPI_LOG_DETAIL("Failed to get GetOesisVersion version");
    } catch (...) {
        return failedExchange(__PRETTY_FUNCTION__, "GetOesisVersion", "generic error");
    }
    return false;
}

bool EPChecker::InstallOesisLibs(const std::string& packagePath, const std::string& signature,
                                 const std::string& version)
{
    try {
        if (!daemonFileExists(m_policyServerPath)) {
            EPI_LOG_DETAIL("File not found", m_policyServerPath);
            return false;
        }
        if (!installRequestFits(packagePath, signature, version)) {
            EPI_LOG_ERROR("Failed in InstallOesisLibs", "request data too large");
            return false;
        }
        // The install uses m_checkTimeout, not the version timeout.
        PolicyServerPipe pipe(m_policyServerPath, {m_gatewayUrl, m_sessionId, m_nonce}, m_pinnedCertificateSha256,
                              deadlineAfter(m_checkTimeout));
        return sendInstallRequest(packagePath, signature, version, pipe, CMD_OESIS_INSTALL).succeeded();
    } catch (...) {
        return failedExchange(__PRETTY_FUNCTION__, "InstallOesisLibs", "generic error");
    }
    return false;
}

bool EPChecker::PrepareClientData()
{
    const std::string hostName = getHostName();
    // Device info is computed once and reused on later calls.
    if (m_deviceInfo.empty())
        m_deviceInfo = toStd(Base64EncodeText(SMachineRecord(hostName.c_str())));
    CString text = SClientTextUnsigned(m_sessionId.c_str(), m_deviceInfo.c_str(), m_result, m_securityToken.c_str());
    // On a signing failure m_clientData keeps its previous value.
    if (!SSignClientText(text)) {
        // The text holds the session id and the token: it stays out of the log.
        EPI_LOG_ERROR("Creating signature failed");
        return false;
    }
    m_clientData = toStd(SClientDataBody(text));
    return true;
}

}  // namespace trelk::qt
