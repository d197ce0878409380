#include "UCatch.h"

#include <cxxabi.h>
#include <string>

namespace {

// One level-1 line "<first><second><third>" of the catch site. Failing to build it (no
// memory) must not turn a handled exception into a new one.
void logCaught(const UCatchSite& site, const char* function, const char* first, const char* second,
               const char* third = "")
{
    if (!ulog::enabled(ulog::kError))
        return;
    try {
        std::string text(first);
        text += second ? second : "";
        text += third ? third : "";
        ulog::writeSite(ulog::kError, ulog::SourceTag(site.path), site.line, function, text.c_str());
    } catch (const std::exception&) {
    }
}

}  // namespace

bool UIsForcedUnwindInFlight()
{
    // The unwinding of a cancelled thread is a foreign exception without a C++ type.
    // (Catching abi::__forced_unwind by reference binds a reference to nothing.)
    return abi::__cxa_current_exception_type() == nullptr;
}

int UCatchCurrent(const UCatchSite& site, UException* own)
{
    const char* label = site.label ? site.label : "";
    try {
        throw;
    } catch (const UBreakException&) {
        return 0;
    } catch (const UException& e) {
        logCaught(site, "", "EXCEPTION caught: ", label);
        if (own != nullptr)
            *own = e;
        return e.getCode();
    } catch (const std::exception& e) {
        logCaught(site, "", label, ", ", e.what());
        return -1;
    } catch (...) {
        if (UIsForcedUnwindInFlight()) {
            logCaught(site, site.name, "EXCEPTION caught (forced stack unwind), ", label);
            throw;
        }
        logCaught(site, "", "EXCEPTION caught: ", label);
        if (own != nullptr)
            own->setMessage(label);
        return -1;
    }
}
