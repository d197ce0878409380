/*
 * Gives the stall limit in milliseconds, the SSL channel's receive timeout times 1000. It is read
 * once and kept in a function-local static. Test builds may lower it through an environment
 * variable.
 */
#include "TunnelStallLimit.h"

#include <cstdlib>

#include "USSLChannel.h"

namespace {

constexpr unsigned kStallLimitMs = USSLChannel::kReceiveTimeoutSeconds * 1000u;

unsigned readLimit()
{
#ifdef TRELK_TEST_LIMITS
    if (const char* text = std::getenv("TRELK_TEST_STALL_LIMIT_MS")) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(text, &end, 10);
        // The value is taken only if the whole string is digits and lies from 1 to the default.
        if (end != text && *end == '\0' && value >= 1 && value <= kStallLimitMs)
            return static_cast<unsigned>(value);
    }
#endif
    return kStallLimitMs;
}

}  // namespace

unsigned tunnelStallLimitMs()
{
    static const unsigned limit = readLimit();
    return limit;
}
