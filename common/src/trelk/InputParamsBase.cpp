/*
 * Reads the launch URI's query into a name/value table and fills the object's launch parameters
 * from it, throwing through UTHROW at the first missing or malformed value. Parse checks the
 * overall length, splits at the last '?', then demands server, port, protocol and sid, takes otc,
 * token and applaunch as optional, and collects the numbered package entries id0, version0,
 * package0 and onward in order. Rejected values are escaped before they go into an exception, and
 * the secret codes are never shown.
 */
#include "trelk/InputParamsBase.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>
#include <string>

#include "UException.h"
#include "ULogEscape.h"
#include "UVersion.h"
#include "m_strings.h"
#include "str_helper.h"

namespace {

constexpr unsigned kMaxCodeLength = 512;   // sid, otc, token
constexpr unsigned kMaxEntryLength = 128;  // package entries
// A session id must be exactly this many letters or digits.
constexpr size_t kSidLength = 32;

// The value comes from the launch URI, decoded: its control characters are escaped, since
// the exception's text goes to the log.
[[noreturn]] void fail(const char* reason, const char* value)
{
    UTHROW("InputParamsBase::Parse", "EXCEPTION - %s, %s", reason, SEscapeForLog(value).c_str());
}

// The session id, one-time code and token are secrets: a bad one is named, never shown.
[[noreturn]] void failSecret(const char* reason)
{
    UTHROW("InputParamsBase::Parse", "EXCEPTION - %s", reason);
}

std::string indexed(const char* key, int index)
{
    // indexed("id", 2) gives "id2".
    return std::string(key) + std::to_string(index);
}

// Whether the table holds the key at all (an empty value counts).
bool hasKey(const UHashTable& table, const std::string& key)
{
    // Names compare case-insensitively in ASCII, with a linear scan of the table.
    for (int i = 0; i < table.getCount(); ++i)
        if (_tcsicmp(table.getAt(i)->m_strName, key.c_str()) == 0)
            return true;
    return false;
}

bool isHostLabel(const std::string& label)
{
    // A host label: 1 to 63 letters, digits or '-', with no '-' first or last.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
        return false;
    for (unsigned char c : label)
        if (!std::isalnum(c) && c != '-')
            return false;
    return true;
}

}  // namespace

bool isValidServerName(const char* server)
{
    std::string text = server ? server : "";
    unsigned char address[16];
    // A bracketed IPv6 literal such as "[::1]" passes only if its inside parses; bare IPv4 and
    // IPv6 addresses pass as they are.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        return inet_pton(AF_INET6, text.substr(1, text.size() - 2).c_str(), address) == 1;
    if (inet_pton(AF_INET, text.c_str(), address) == 1 || inet_pton(AF_INET6, text.c_str(), address) == 1)
        return true;
    // Anything else must be a host name of at most 253 characters whose dot-separated labels all
    // pass isHostLabel; an empty label, as in "a..b" or after a trailing dot, fails.
    if (text.empty() || text.size() > 253)
        return false;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        if (!isHostLabel(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start)))
            return false;
        if (dot == std::string::npos)
            return true;
        start = dot + 1;
    }
}

CString InputParamsBase::GetRequiredParam(const char* key, const UHashTable& table)
{
    // An empty value counts as missing, and the exception names the key.
    const CString value = table.getValue(key, "");
    if (value.IsEmpty()) {
        const std::string reason = std::string(key) + " parameter is missing";
        UTHROW("InputParamsBase::GetRequiredParam", "EXCEPTION - %s", reason.c_str());
    }
    return value;
}

void InputParamsBase::Parse(const CString& launch, UHashTable& table)
{
    // Only the length goes into these errors, so the launch text itself never reaches the log
    // here.
    const std::string length = std::to_string(launch.GetLength());
    if (launch.GetLength() > kMaxLaunchLength)
        fail("string with input parameters is too long (length)", length.c_str());
    CString head, query;
    // SSplitAt with keep 0 and useLast 1 takes the text after the last '?' as the query, trimmed;
    // a launch without '?' fails.
    if (launch.IsEmpty() || SSplitAt(launch, &head, &query, '?', 0, 1) < 0)
        fail("string with input parameters is ill formatted", length.c_str());
    UHashTable::parsePairs(table, query, '&', '=');

    m_server = GetRequiredParam("server", table);
    // The value becomes a URL's host: nothing but a host name or an address may pass.
    if (!isValidServerName(m_server))
        fail("server parameter is not valid", m_server);

    const CString port = GetRequiredParam("port", table);
    bool portOk = false;
    // portOk reports whether the text was a valid 16-bit number; port 0 is refused as well.
    m_port = toUINT16(port, 0, &portOk);
    if (!portOk || m_port == 0)
        fail("port parameter is not valid", port);

    m_protocol = GetRequiredParam("protocol", table);
    // Case-insensitive: "HTTPS" passes, "ftp" fails.
    if (_tcsicmp(m_protocol, "http") != 0 && _tcsicmp(m_protocol, "https") != 0)
        fail("protocol parameter is not valid", m_protocol);

    m_sid = GetRequiredParam("sid", table);
    if (!checkCharacterSet(m_sid, "[A-Za-z0-9]", kMaxCodeLength))
        failSecret("sid parameter is not valid");
    // Letters and digits only, and exactly 32 of them.
    if (static_cast<size_t>(m_sid.GetLength()) != kSidLength)
        failSecret("sid parameter length is invalid");

    m_otc = table.getValue("otc", "");
    if (!m_otc.IsEmpty() && !checkCharacterSet(m_otc, "[A-Za-z0-9]", kMaxCodeLength))
        failSecret("otc parameter is not valid");

    // m_token changes only when a token is given, while m_otc is always overwritten and is empty
    // when absent.
    const CString token = table.getValue("token", "");
    if (!token.IsEmpty()) {
        if (!checkCharacterSet(token, "[A-Za-z0-9]", kMaxCodeLength))
            failSecret("token parameter is not valid");
        m_token = token;
    }

    const CString appLaunch = table.getValue("applaunch", "");
    // A missing or empty applaunch means false; otherwise only "true" or "false", in any case,
    // pass.
    if (!appLaunch.IsEmpty() && _tcsicmp(appLaunch, "true") != 0 && _tcsicmp(appLaunch, "false") != 0)
        fail("applaunch parameter is not valid", appLaunch);
    m_appLaunch = !appLaunch.IsEmpty() && toBool(appLaunch, false);

    // Entries are read from index 0 up to the first absent idN, and a versionN or packageN without
    // its idN throws; with id0 and id2 only entry 0 is read. At most kMaxPackages entries are
    // taken.
    for (int index = 0; index < kMaxPackages; ++index) {
        const std::string idKey = indexed("id", index), versionKey = indexed("version", index),
                          packageKey = indexed("package", index);
        if (!hasKey(table, idKey)) {
            for (const std::string& key : {packageKey, versionKey}) {
                if (hasKey(table, key)) {
                    const std::string reason = key + " exist but " + idKey + " is mising (" + key + " value)";
                    UTHROW("InputParamsBase::Parse", "EXCEPTION - %s", reason.c_str());
                }
            }
            break;
        }
        PackageEntry entry;
        // Once idN is present, versionN and packageN are required, and none may be empty.
        entry.id = GetRequiredParam(idKey.c_str(), table);
        entry.version = GetRequiredParam(versionKey.c_str(), table);
        entry.package = GetRequiredParam(packageKey.c_str(), table);
        // '+' in the id becomes a space before its character check.
        entry.id.Replace("+", " ");
        if (!UVersion::isValid(entry.version, 4))
            fail((versionKey + " parameter is not valid").c_str(), entry.version);
        if (!checkCharacterSet(entry.package, "[A-Za-z0-9_/.]", kMaxEntryLength))
            fail((packageKey + " parameter is not valid").c_str(), entry.package);
        if (!checkCharacterSet(entry.id, "[{}:A-Za-z0-9_ -/]", kMaxEntryLength))
            fail((idKey + " parameter is not valid").c_str(), entry.id);
        m_packages.push_back(entry);
    }
}
