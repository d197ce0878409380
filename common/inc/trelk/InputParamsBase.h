// The endpoint-inspection parameters of a launch URI ("trelk-epi://...?server=..&port=..&
// protocol=..&sid=..[&otc=..][&token=..][&applaunch=..][&id0=..&version0=..&package0=..]").
// Parse fills the fields or throws UException with the reason for the first key that fails;
// the object is then to be discarded.
#pragma once

#include <cstdint>
#include <vector>

#include "String.h"
#include "UHashTable.h"

class InputParamsBase
{
public:
    /// Largest launch text, in bytes.
    static constexpr int kMaxLaunchLength = 10240;
    /// Package entries are read for the indexes 0 to kMaxPackages - 1.
    static constexpr int kMaxPackages = 10;

    struct PackageEntry {
        CString id;
        CString version;
        CString package;
    };

    InputParamsBase() = default;
    virtual ~InputParamsBase() = default;

    /// Reads the launch text (the URI's pretty-decoded UTF-8 form) into the fields; table is
    /// the scratch name/value table, cleared and filled. Throws UException.
    virtual void Parse(const CString& launch, UHashTable& table);

    CString m_server;  // a host name (RFC 1123) or an IP literal
    uint16_t m_port = 0;
    CString m_protocol;  // "http" or "https", letter case as given
    CString m_sid;       // 32 letters and digits
    CString m_token;
    CString m_otc;
    bool m_appLaunch = false;
    std::vector<PackageEntry> m_packages;  // validated, never acted on

protected:
    /// The key's value; throws "<key> parameter is missing" when absent or empty.
    static CString GetRequiredParam(const char* key, const UHashTable& table);
};

/// A server value that may enter a URL as its host: an RFC 1123 host name, a dotted IPv4
/// address or an IPv6 address (bare or in brackets).
bool isValidServerName(const char* server);
