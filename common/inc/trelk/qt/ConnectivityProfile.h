// The gateway's connectivity profile ("/pre/config.php?version=2.0") as read: every text as the
// document has it (UTF-8, untrimmed, uninterpreted), every list in document order.
#pragma once

#include <string>
#include <vector>

namespace trelk::qt {

struct ServerItem {
    std::string address;  // "ADDRESS"
    std::string alias;    // "ALIAS"
};

struct WindowsPackage {
    std::string file;            // ITEM > "FILE"
    std::string destinationDir;  // ITEM > "DESTINATION_DIR"
    std::string clsid;           // ITEM > "CLSID"
    std::string version;         // ITEM > "VERSION"
    std::string source;          // "SOURCE" after the ITEM
    std::string needInstall;     // "NEEDINSTALL" after the SOURCE
};

struct UpdatePackage {
    std::string id;          // "ID": "PolicyServer", "OesisInspector", the application's package
    std::string version;     // "VERSION"
    std::string signature;   // "SIGNATURE"
    std::string source;      // "SOURCE": the path on the gateway
    std::string minVersion;  // no element fills it
};

struct ConnectivityProfile {
    std::vector<ServerItem> servers;
    std::string saveOnExit;
    std::string savePasswords;
    std::string reuseWinlogonCreds;
    std::string reuseWinlogonSession;
    std::string passwordPolicyMode;
    std::string passwordPolicyTimeout;
    std::string updateMode;
    std::vector<std::string> dnsSuffixes;
    std::vector<WindowsPackage> windowsPackages;
    std::vector<UpdatePackage> macPackages;
    std::vector<UpdatePackage> linuxPackages;
    std::vector<std::string> validVsIps;       // "ServerIpCheck" > "IP_ServerIP"
    std::vector<std::string> lanSubnetRanges;  // "LocalNetCheck" > "Lan_LocalSubnetRange"
};

}  // namespace trelk::qt
