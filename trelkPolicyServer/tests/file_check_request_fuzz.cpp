// Fuzz target: arbitrary bytes as a file-check request. Only the parse runs (no file is
// looked at); the two refusals the parser documents are the only exceptions allowed out.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "FileChecker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<char> request(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    try {
        FileChecker checker(request);
        // Each entry but the last holds at least one pair of the request.
        if (checker.GetEntries().size() > size + 1)
            std::abort();
    } catch (const std::out_of_range&) {
    } catch (const std::runtime_error&) {
    }
    return 0;
}
