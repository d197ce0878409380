// The scheme removals on arbitrary text. The first line names the scheme (JSON key "k"); the
// rest is the file. An edit either leaves well-formed text or refuses and changes nothing.
#include "trelk/qt/PreferenceEdits.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

using namespace trelk::qt;

namespace {

template <class Edit>
void Check(const std::string& original, Edit edit, bool (*wellFormed)(const std::string&))
{
    std::string text = original;
    try {
        if (edit(text)) {
            if (!wellFormed(text) || text.size() >= original.size())
                std::abort();
        } else if (text != original) {
            std::abort();
        }
    } catch (const std::runtime_error&) {
        if (text != original)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t line = input.find('\n');
    const std::string scheme = line == std::string::npos ? "trelk-epi" : input.substr(0, line);
    const std::string text = line == std::string::npos ? input : input.substr(line + 1);
    if (scheme.empty())
        return 0;
    Check(text, [&](std::string& t) { return removeJsonSchemeEntry(t, scheme, "k"); }, isWellFormedJson);
    Check(text, [&](std::string& t) { return removeRdfSchemeEntries(t, scheme); }, isWellFormedXml);
    return 0;
}
