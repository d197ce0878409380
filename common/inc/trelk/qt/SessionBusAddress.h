#pragma once
// A D-Bus address list (DBUS_SESSION_BUS_ADDRESS) read as the bus library reads it: addresses
// separated by ';', each a transport, ':' and its parameters, "key=value" separated by ','
// ("unix:path=/run/user/1000/bus;autolaunch:"). The library tries the addresses in order and
// keeps the first whose connection it can open; a list it cannot read reaches nothing.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trelk::qt {

/// One address of a list.
struct BusAddress {
    std::string text;       ///< as it stands in the list, for the environment and the log
    std::string transport;  ///< what comes before the first ':' ("unix", "tcp", ...)
    /// The parameters in their order: keys as written, values with their %-escapes undone.
    std::vector<std::pair<std::string, std::string>> parameters;

    /// The value of the first parameter named key, as the library takes it; null when none is.
    const std::string* parameter(std::string_view key) const;
};

/// The addresses of list in their order; nothing when the bus library refuses the list as a
/// whole (an empty address among them, one without a ':', a parameter without a key or a
/// value, a value with a byte that had to be %-escaped or a broken escape), which then reaches
/// no bus at all. The library takes a ';' or a ',' at the very end as ending what it ends,
/// and reads neither transports nor keys, which may hold any byte.
std::optional<std::vector<BusAddress>> readBusAddresses(std::string_view list);

/// The address of a listening socket at path ("unix:path=...", its value escaped as needed).
BusAddress unixSocketAddress(const std::string& path);

/// address with its first parameter named key set to value, or with that parameter added at the
/// end where it has none; its text written anew, each value escaped as needed.
BusAddress withParameter(BusAddress address, const std::string& key, const std::string& value);

}  // namespace trelk::qt
