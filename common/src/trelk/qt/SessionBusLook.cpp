#include "trelk/qt/SessionBusLook.h"

#include "trelk/qt/LogSite.h"
#include "trelk/qt/SessionBusAddress.h"
#include "trelk/qt/SessionBusAutolaunch.h"
#include "trelk/qt/SessionBusContact.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace trelk::qt {

namespace {

constexpr const char* kAddressVariable = "DBUS_SESSION_BUS_ADDRESS";
/// The transport of an address that names no bus, and the one that asks for the launcher.
constexpr const char* kNoBusTransport = "disabled";
constexpr const char* kAutolaunchTransport = "autolaunch";
/// What the bus library tries where no address names a bus and the user has no bus socket.
constexpr const char* kAutolaunch = "autolaunch:";

/// busShortOfHello(), set by the look; the main thread's alone.
std::string s_shortOfHello;

/// An environment variable as the bus library reads it: unset and empty are the same to it.
const char* nonEmptyVariable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

bool isOf(const BusAddress& address, const char* transport)
{
    return address.transport == transport;
}

/// The user's bus socket, looked at as the library does, without following a link: a link
/// there is no user bus to it. Empty when there is none.
std::string userBusSocket()
{
    const char* runtime = nonEmptyVariable("XDG_RUNTIME_DIR");
    if (runtime == nullptr)
        return std::string();
    const std::string bus = std::string(runtime) + "/bus";
    struct stat status;
    if (lstat(bus.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) && status.st_uid == getuid())
        return bus;
    return std::string();
}

/// The addresses the library tries where the environment names no bus.
std::vector<BusAddress> addressesWithoutOne()
{
    const std::string socket = userBusSocket();
    if (!socket.empty())
        return {unixSocketAddress(socket)};
    return *readBusAddresses(kAutolaunch);
}

/// The addresses the launcher printed, where the library would run it; nothing where it would
/// not, or where the launcher gave none (failure then says why).
std::optional<std::vector<BusAddress>> launcherAddresses(std::string& failure)
{
    // The library needs both before it runs the launcher.
    if (nonEmptyVariable("DISPLAY") == nullptr) {
        EPI_LOG_DETAIL("No display to look for the session bus on");
        failure = "no display to look for the bus on";
        return std::nullopt;
    }
    const std::string id = machineId();
    if (id.empty()) {
        EPI_LOG_WARNING("The machine has no id: the launcher of the session bus on the display does not run");
        failure = "the machine has no id, which the launcher on the display needs";
        return std::nullopt;
    }
    const LauncherAnswer answer = launchSessionBus(id);
    if (!answer.address) {
        failure = answer.failure;
        return std::nullopt;
    }
    std::optional<std::vector<BusAddress>> addresses = readBusAddresses(*answer.address);
    if (!addresses)
        failure = "the address " + *answer.address + " printed by the launcher cannot be read";
    return addresses;
}

/// What the library would try from first on: the addresses left, but any that runs the launcher.
std::string joinedWithoutAutolaunch(std::vector<BusAddress>::const_iterator first,
                                    std::vector<BusAddress>::const_iterator last)
{
    std::string joined;
    for (; first != last; ++first) {
        if (isOf(*first, kAutolaunchTransport))
            continue;
        if (!joined.empty())
            joined += ';';
        joined += first->text;
    }
    return joined;
}

/// Why no address gave a bus: what each came to, in their order.
std::string joinedCauses(const std::vector<std::string>& causes)
{
    if (causes.empty())
        return "no address names a bus";
    std::string joined;
    for (const std::string& cause : causes)
        joined += (joined.empty() ? "" : "; ") + cause;
    return joined;
}

/// Tries addresses in their order (see the header); sets the variable to what the library is
/// left with.
std::optional<std::string> walk(std::vector<BusAddress> addresses)
{
    std::vector<std::string> causes;
    bool launcherRan = false;
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (isOf(addresses[i], kAutolaunchTransport)) {
            if (launcherRan)
                continue;
            launcherRan = true;
            std::string failure;
            if (std::optional<std::vector<BusAddress>> printed = launcherAddresses(failure))
                addresses.insert(addresses.begin() + static_cast<std::ptrdiff_t>(i) + 1, printed->begin(),
                                 printed->end());
            else
                causes.push_back(failure);
            continue;
        }
        const BusAddress& address = addresses[i];
        if (isOf(address, kNoBusTransport))
            continue;
        switch (transportOf(address)) {
        case BusTransport::Socket:
            break;
        case BusTransport::Command:
            EPI_LOG_DETAIL("The session bus at %1 is the bus library's to reach", address.text);
            setenv(kAddressVariable, joinedWithoutAutolaunch(addresses.cbegin() + static_cast<std::ptrdiff_t>(i),
                                                             addresses.cend()).c_str(), 1);
            return std::nullopt;
        case BusTransport::Unknown:
            EPI_LOG_DETAIL("No session bus at %1: the bus library does not know its transport", address.text);
            causes.push_back("the bus library knows no transport " + address.transport);
            continue;
        }
        // Before the wait: a bus that says nothing holds the start until the bound.
        EPI_LOG_DETAIL("Contacting the session bus at %1, waiting up to %2 s", address.text, kBusAnswerMs / 1000);
        const BusContactResult contact =
            contactBus(address, std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusAnswerMs));
        switch (contact.contact) {
        case BusContact::Answered:
            EPI_LOG_DETAIL("The session bus at %1 answered", contact.reached.text);
            if (!contact.why.empty())
                s_shortOfHello = contact.reached.text + ": " + contact.why;
            setenv(kAddressVariable, contact.reached.text.c_str(), 1);
            return std::nullopt;
        case BusContact::Silent:
            causes.push_back(address.text + ": " + contact.why);
            return joinedCauses(causes);
        case BusContact::Unreachable:
        case BusContact::NotTried:  // none: its transport is a command's
            EPI_LOG_DETAIL("No session bus at %1: %2", address.text, contact.why);
            causes.push_back(address.text + ": " + contact.why);
            break;
        }
    }
    return joinedCauses(causes);
}

}  // namespace

const std::string& busShortOfHello()
{
    return s_shortOfHello;
}

std::optional<std::string> findSessionBus()
{
    const char* variable = nonEmptyVariable(kAddressVariable);
    std::vector<BusAddress> addresses;
    if (variable != nullptr) {
        std::optional<std::vector<BusAddress>> read = readBusAddresses(variable);
        if (!read) {
            EPI_LOG_ERROR("The session bus address %1 cannot be read", variable);
            return "the address " + std::string(variable) + " cannot be read";
        }
        addresses = std::move(*read);
    }
    if (std::all_of(addresses.cbegin(), addresses.cend(),
                    [](const BusAddress& address) { return isOf(address, kNoBusTransport); })) {
        if (variable != nullptr) {
            EPI_LOG_DETAIL("The session bus address %1 names no bus: looking for one as where none is given", variable);
            unsetenv(kAddressVariable);
        }
        addresses = addressesWithoutOne();
    }
    return walk(std::move(addresses));
}

}  // namespace trelk::qt
