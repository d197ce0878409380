// A gateway answer of the inspection exchange read into a checker (no daemon is run), and
// extractTagValue on the same bytes.
#include <cstdint>
#include <stdexcept>
#include <string>

#include <QUrl>

#include "trelk/qt/Session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string answer(reinterpret_cast<const char*>(data), size);
    trelk::qt::EPChecker checker;
    try {
        trelk::qt::readGatewayAnswer(answer, checker, "0123456789abcdef0123456789abcdef", QUrl("https://gw/"));
    } catch (const std::runtime_error&) {
    }
    try {
        trelk::qt::extractTagValue(answer, answer.substr(0, size % 7));
    } catch (const std::runtime_error&) {
    }
    return 0;
}
