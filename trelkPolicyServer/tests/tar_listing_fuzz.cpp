// Fuzz target: arbitrary bytes as tar's listing of a downloaded package, vetted by the member
// rules. Member names come from the archive, so every byte of a line is the sender's.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "TarArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string listing(reinterpret_cast<const char*>(data), size);
    std::string reason;
    if (!TarArchive::VetListing(listing, reason)) {
        if (reason.empty())
            std::abort();  // a refusal always says why
        return 0;
    }
    // An accepted listing names no member outside the folder it is unpacked into (names
    // written with escapes are the rules' own business; these are the plain spellings).
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t quote = line.find('"');
        if (quote == std::string::npos)
            std::abort();
        const std::string name = line.substr(quote + 1);
        if (name.compare(0, 1, "/") == 0 || name.compare(0, 3, "../") == 0 || name.compare(0, 3, "..\"") == 0 ||
            line.find("/../", quote) < line.find('"', quote + 1))
            std::abort();
    }
    return 0;
}
