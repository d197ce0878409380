// The gateway client's answer readers on arbitrary bytes: the input is split at its first
// NUL into header values (lines become Set-Cookie items) and a page text. Checks that a
// session cookie never outgrows its limit nor runs past its value's end (white space or ";"),
// and that the element and attribute-block readers end on any text, as do the logon-form,
// pre-logon and tunnel-handler readers built on them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "EventHandlerImplBase.h"
#include "UHTTP.h"
#include "UHashTable.h"
#include "USwellgate.h"
#include "USwellgateLogon.h"
#include "USwellgateTunnelHandler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string values = input.substr(0, split);
    const std::string page = split == std::string::npos ? std::string() : input.substr(split + 1);

    UHTTPHeaders headers;
    size_t from = 0;
    while (from <= values.size()) {
        const size_t end = std::min(values.find('\n', from), values.size());
        KeyValue* item = new KeyValue;
        item->m_strKey = (from / 7) % 2 ? "Set-Cookie" : "set-cookie2";
        item->m_strValue = values.substr(from, end - from).c_str();
        headers.m_items.addObject(item);
        from = end + 1;
    }
    CString session("unchanged");
    if (SGetSessionCookie(headers, session) == 1) {
        if (session.GetLength() > USwellgate::kMaxSessionCookieLength || session.FindOneOf(" \t\r\n\f\v;") >= 0)
            abort();
    } else if (std::strcmp(session, "unchanged") != 0) {
        abort();
    }

    const CString pageText(page.c_str());
    for (const char* name : {"value", "a", "session"}) {
        for (int index = 0; index < 3; ++index)
            getNode(pageText, name, index, "default");
    }
    UPropertyList params;
    parseParamBlock(pageText, params);

    CString user("u"), password("p"), clientData;
    SReadLogonForm(pageText, user, password);
    const char* missing = nullptr;
    if (SReadPrelogonForm(pageText, clientData, user, password, &missing) != 0 && missing == nullptr)
        abort();
    CString result;
    SReadTunnelHandlerResult(pageText, result);
    if (result.GetLength() > pageText.GetLength())
        abort();
    return 0;
}
