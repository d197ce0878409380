// The launch parameters of both kinds and the URL made from them, on arbitrary launch texts.
#include <cstdint>
#include <string>

#include <QUrl>

#include "UException.h"
#include "Uri.h"
#include "trelk/NAContainer/InputParams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const CString text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    InputParams params;
    UHashTable table;
    try {
        params.Parse(text, table);
        const QUrl url = trelk::toUrl(QString::fromUtf8(params.m_protocol), QString::fromUtf8(params.m_server),
                                      params.m_port);
        if (url.host().isEmpty() || !url.path().isEmpty() || url.hasQuery() || url.hasFragment())
            __builtin_trap();  // a validated server is a host and nothing else
    } catch (const UException&) {
    }
    return 0;
}
