// Readers of gateway answers: the session cookie, XML-like elements and attribute blocks.
#include <cstring>

#include "IUErrorLog.h"
#include "UCatch.h"
#include "UException.h"
#include "UFormatter.h"
#include "UHTTP.h"
#include "UHashTable.h"
#include "USwellgate.h"
#include "str_helper.h"

namespace {

const char kSource[] = "/USwellgate";
// The name includes the "="; its length without the terminating NUL is what gets skipped to reach
// the cookie value.
const char kSessionCookie[] = "MRHSession=";

// A cookie value ends at the string's end, at ";" or at any of the six C white space characters.
bool IsCookieEnd(char c)
{
    return c == '\0' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

}  // namespace

// Walks every header whose lowercased name contains "set-cookie" and whose value contains
// "MRHSession=". Each such value that fits the length limit replaces `session`, so the last one
// wins, and the result is 1. Over-long values are skipped. "deleted" ends the walk at once,
// clearing the session and returning 1. With no match the result is 0 and `session` is untouched.
int SGetSessionCookie(const UHTTPHeaders& headers, CString& session)
{
    int found = 0;
    for (int i = 0; i < headers.m_items.getCount(); ++i) {
        // Items that are not KeyValue pairs are passed over.
        const KeyValue* item = dynamic_cast<const KeyValue*>(headers.m_items.getObject(i));
        if (!item)
            continue;
        CString name = item->m_strKey;
        name.MakeLower();
        if (name.Find("set-cookie") < 0)
            continue;
        const int start = item->m_strValue.Find(kSessionCookie);
        if (start < 0)
            continue;
        // The copy starts at the cookie name, so TrimLeft removes nothing and the name's length
        // lands exactly on the value.
        CString value = item->m_strValue.Mid(start);
        value.TrimLeft();
        value.TrimRight();
        // The test covers everything from the cookie name to the header's end, attributes
        // included, not only the value.
        if (value.Find("deleted") >= 0) {
            SZeroStringAndRelease(session);
            return 1;
        }
        // The value runs to the first ";" or white space; one that does not fit the limit
        // is no session the client could send back.
        const char* begin = static_cast<const char*>(value) + sizeof kSessionCookie - 1;
        size_t length = 0;
        while (!IsCookieEnd(begin[length]))
            ++length;
        if (length > static_cast<size_t>(USwellgate::kMaxSessionCookieLength)) {
            SZeroStringAndRelease(value);
            continue;
        }
        // The previous session text is wiped before it is replaced.
        SZeroStringAndRelease(session);
        session = CString(begin, static_cast<int>(length));
        SZeroStringAndRelease(value);
        found = 1;
    }
    return found;
}

// Returns the text of the index-th "<name>" (or "<name ") element, or `defaultText`. Example: text
// "<a>1</a><a>2</a>", name "a", index 1. The first pass finds begin 0 and end 4, drops index to 0
// and moves `from` to 8. The second pass finds begin 8 and end 12, so the result is "2". A missing
// closing tag throws inside the guard, and since `result` is set only on success, it still holds
// the default.
CString getNode(const char* text, const char* name, int index, const char* defaultText)
{
    CString result(defaultText);
    UGuard(UCATCH_SITE("getNode() - EXCEPTION", "getNode"), nullptr, [&] {
        const CString source(text);
        const CString open = SFormat("<%s>", name);
        const CString openWithAttributes = SFormat("<%s ", name);
        const CString close = SFormat("</%s>", name);
        int from = 0;
        for (;;) {
            // A plain "<name>" tag is preferred; the form with attributes is tried only when none
            // is found from `from` on.
            int begin = source.Find(open, from);
            int openLength = open.GetLength();
            if (begin < 0) {
                begin = source.Find(openWithAttributes, from);
                openLength = openWithAttributes.GetLength();
            }
            if (begin < 0)
                return;
            // The closing tag is searched from `from`, not from `begin`.
            const int end = source.Find(close, from);
            if (end < 0)
                throw UException(-1, kSource, "getNode()", __LINE__, "EXCEPTION - %s, %s",
                                 "closing tag for specified node was not found", static_cast<const char*>(close));
            if (index != 0) {
                --index;
                from = end + close.GetLength();
                continue;
            }
            const int contentStart = begin + openLength;
            // A closing tag found before the content start gives an empty result.
            result = end >= contentStart ? source.Mid(contentStart, end - contentStart) : CString();
            return;
        }
    });
    return result;
}

// Takes the text from 'version="2.9"' up to 'last_param=' and parses it as space-separated
// name=value pairs into `list`. It returns -1 when either mark is missing, leaving `list`
// unchanged, and 0 otherwise.
int parseParamBlock(const char* page, UPropertyList& list)
{
    const CString text(page);
    const int start = text.Find("version=\"2.9\"");
    if (start < 0)
        return -1;
    const int end = text.Find("last_param=", start);
    if (end < 0)
        return -1;
    UPropertyList::parsePairs(list, text.Mid(start, end - start), ' ', '=');

    // The count is read once, before any entry is set or removed.
    for (int i = list.getCount() - 1; i >= 0; --i) {
        const UHashTableItem* item = list.getAt(i);
        if (!item)
            continue;
        const CString name = item->m_strName;
        CString value = item->m_strValue;
        // The first and last characters, the quotes, are stripped; a value shorter than two
        // characters becomes empty.
        value = value.GetLength() >= 2 ? value.Mid(1, value.GetLength() - 2) : CString();
        list.setProperty(name, value);
        // SpanExcluding is empty when the name's first character is 'q' or a digit. Such an entry
        // is replaced by the first "&"-separated pair of its encoded value, under that pair's
        // lowercased name.
        if (name.SpanExcluding("q0123456789").IsEmpty() && !name.IsEmpty()) {
            UPropertyList pairs;
            UPropertyList::parsePairs(pairs, SHexEncode(value), '&', '=');
            if (const UHashTableItem* first = pairs.getAt(0)) {
                CString pairName = first->m_strName;
                pairName.MakeLower();
                list.setProperty(pairName, first->m_strValue);
            }
            list.removeProperty(name);
        }
    }
    return 0;
}
