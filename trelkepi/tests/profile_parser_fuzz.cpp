// The connectivity-profile parser on arbitrary documents.
#include <cstdint>
#include <string>

#include "trelk/qt/ConnectivityProfileParser.h"

// The parse result is ignored; only a crash or a sanitizer report fails a run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    trelk::qt::ConnectivityProfileParser parser;
    parser.Parse(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
