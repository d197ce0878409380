// The desktop program's client of trelkPolicyServer: the fields of the gateway's current
// inspection request, one daemon started per operation, and the signed client data that the
// next post to the gateway carries.
//
// Every operation is synchronous and blocks the calling thread until the daemon has answered,
// closed its end, or the operation's deadline has passed (the daemon is then killed). A failed
// exchange is a failed operation: the result member keeps its previous value.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace trelk::qt {

/// Deadlines of one exchange with the daemon.
constexpr std::chrono::milliseconds kCheckTimeout{60000};    // a check or an install
constexpr std::chrono::milliseconds kVersionTimeout{10000};  // a version query

/// The base64 text of the machine's host name; empty when it cannot be read.
std::string getHostName();

class EPChecker
{
public:
    /// Maps the inspector id to its checker type and runs the check; false for an unknown id
    /// (case matters) or a failed exchange.
    bool RunCheck();
    /// One check of checkerType; the reply replaces the result. True when the reply arrived
    /// whole, whatever the daemon's status.
    bool RunPolicyServerCheck(uint32_t checkerType);
    /// The daemon's own version (command 2) into version; false leaves it unchanged.
    bool GetPolicyServerVersion(std::string& version);
    /// The installed inspector's version (command 3) into version; false leaves it unchanged
    /// (also when none is installed).
    bool GetOesisVersion(std::string& version);
    /// Installs a signed inspector package (command 4); true when the daemon installed it.
    bool InstallOesisLibs(const std::string& packagePath, const std::string& signature, const std::string& version);
    /// Builds the client-data body from the members; false (body unchanged) when it could not
    /// be signed.
    bool PrepareClientData();

    /// SHA-256 (hex) of the certificate the user accepted for this gateway, handed to the
    /// daemon for its heartbeat; empty hands none.
    void setPinnedCertificate(const std::string& sha256) { m_pinnedCertificateSha256 = sha256; }
    /// Deadlines, shortened by tests.
    void setTimeouts(std::chrono::milliseconds check, std::chrono::milliseconds version)
    {
        m_checkTimeout = check;
        m_versionTimeout = version;
    }

    // The gateway's current request (answer tags), filled by the session.
    std::string m_deviceInfo;         // "device_info"; the machine record when empty
    std::string m_sessionId;          // handed to the daemon in its environment (TRELK_SESSION_ID)
    std::string m_url;                // "URL", percent-decoded
    std::string m_name;               // "name"
    std::string m_securityToken;      // "security_token"
    bool m_lastAgent = false;         // "last_agent" is "1"
    std::string m_inspectionMethod;   // "inspector_inspection_method"
    bool m_continuousCheck = false;   // "inspector_continuous_check" is "1"
    std::string m_inspectorId;        // "inspector_id"
    std::string m_nonce;              // "inspector_nonce"
    std::string m_inspectorData;      // "inspector_data"
    std::string m_agentExpression;    // "inspector_agent_expression", percent-decoded
    std::string m_inspectorName;      // "inspector_name"
    std::string m_packageUrl;         // "inspector_package_url"
    std::string m_inspectorVersion;   // "inspector_version"
    std::string m_packageSignature;   // "inspector_package_signature"
    std::string m_result;             // reply bytes of the last completed check
    std::string m_clientData;         // PrepareClientData's body
    std::string m_gatewayUrl;         // the daemon's second argument
    std::string m_policyServerPath;   // the daemon: the program's folder + "/trelkPolicyServer"

private:
    /// One version exchange (command 2 or 3); the reply text on success.
    bool versionQuery(uint32_t command, std::string& version);

    std::string m_pinnedCertificateSha256;
    std::chrono::milliseconds m_checkTimeout = kCheckTimeout;
    std::chrono::milliseconds m_versionTimeout = kVersionTimeout;
};

}  // namespace trelk::qt
