// UHashTable::parseList: first byte the separator, the rest the text.
#include "UHashTable.h"
#include "str_helper.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Empty input has no separator byte, and inputs over 65536 bytes are skipped to keep each run
    // short.
    if (size < 1 || size > 1 << 16)
        return 0;
    const char separator = static_cast<char>(data[0]);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    UPropertyList table;
    // parseList is expected to name its pieces v0, v1, ... in order, so the returned count must
    // equal getCount and each piece must be non-empty and found again by that name.
    int pieces = table.parseList(text.c_str(), separator, "v");
    if (pieces != table.getCount())
        std::abort();
    for (int i = 0; i < pieces; ++i) {
        const UHashTableItem* item = table.getAt(i);
        CString name;
        name.Format("v%d", i);
        if (std::strcmp(item->m_strName, name) != 0 || item->m_strValue.IsEmpty())
            std::abort();
        if (std::strcmp(table.getValue(name, ""), item->m_strValue) != 0)
            std::abort();
    }
    // Names from the text itself: set, then found again whatever their ASCII case.
    UPropertyList properties;
    // The whole text becomes one property name, and the lookup below by its upper-cased copy must
    // still give "x".
    properties.setProperty(text.c_str(), "x");
    CString upper(text.c_str());
    upper.MakeUpper();
    if (std::strcmp(properties.getValue(upper, "missing"), "x") != 0)
        std::abort();
    (void)properties.join('&', '=');
    return 0;
}
