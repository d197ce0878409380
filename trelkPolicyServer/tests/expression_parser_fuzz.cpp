// Fuzz target: arbitrary bytes as a process expression, items answered from fixed names.
#include <fnmatch.h>

#include <cstdint>
#include <cstdlib>

#include "ExpressionParser.h"

namespace {

class FixedNames : public ExpressionParser {
public:
    ~FixedNames() = default;
    int CheckItem(CString item) override
    {
        static const char* const names[] = {"a", "b", "my app", "firefox"};
        for (const char* name : names) {
            const int rc = fnmatch(item, name, FNM_NOESCAPE);
            if (rc == 0)
                return 1;
            if (rc != FNM_NOMATCH)
                return EXP_PARSER_ERROR;
        }
        return 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 10239) // the largest check request the daemon accepts
        return 0;
    FixedNames parser;
    const int result = parser.Parse(CString(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    if (result != 1 && result != 0 && result != -1 && result != EXP_PARSER_ERROR)
        std::abort();
    return 0;
}
