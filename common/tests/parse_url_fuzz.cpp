// SParseURL on any text: an accepted URL gives a known protocol, a host without user
// information and a path of the scheme's form; a refused one leaves every output untouched;
// allowing other schemes never changes how a known scheme is split.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "str_helper.h"

namespace {

struct Parsed {
    int result = -7;
    int protocol = -7;
    int port = -7;
    CString host = "untouched";
    CString path = "untouched";
};

Parsed Parse(const char* url, bool allowOtherSchemes)
{
    Parsed p;
    p.result = SParseURL(url, &p.protocol, &p.host, &p.path, &p.port, allowOtherSchemes);
    return p;
}

void Check(const Parsed& p)
{
    if (p.result == 0) {
        if (p.protocol != -7 || p.port != -7 || strcmp(p.host, "untouched") != 0 ||
            strcmp(p.path, "untouched") != 0)
            abort();
        return;
    }
    if (p.result != 1)
        abort();
    if (p.protocol != -1 && (p.protocol < 1 || p.protocol > 4))
        abort();
    if (strchr(p.host, '@') != nullptr && p.protocol != URL_PROTOCOL_FILE)
        abort();
    if (p.protocol == URL_PROTOCOL_FILE) {
        if (p.port != 0 || strchr(p.host, '/') || strchr(p.path, '/'))
            abort();
        if (p.path.GetLength() > 0 && p.path[0] != '\\')
            abort();
    } else if (p.path.GetLength() == 0 || p.path[0] != '/') {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string url(reinterpret_cast<const char*>(data), size);
    const Parsed strict = Parse(url.c_str(), false);
    const Parsed lenient = Parse(url.c_str(), true);
    Check(strict);
    Check(lenient);
    if (strict.result == 1 &&
        (lenient.result != 1 || lenient.protocol != strict.protocol || lenient.port != strict.port ||
         strcmp(lenient.host, strict.host) != 0 || strcmp(lenient.path, strict.path) != 0))
        abort();
    if (strict.result == 0 && lenient.result == 1 && lenient.protocol != URL_PROTOCOL_OTHER)
        abort();
    return 0;
}
