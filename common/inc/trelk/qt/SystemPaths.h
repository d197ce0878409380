#pragma once
// Fixed places of the system that the desktop program reads. The program uses them as they
// stand; tests point them elsewhere in the same process (there is no environment override).

#include <QString>

namespace trelk {
namespace qt {

struct SystemPaths {
    /// The flags file ("ALLOW_UNTRUSTED_SERVERS", "ALLOW_HTTP_SERVERS").
    QString flagsFile = "/opt/trelk/trelk_epi.conf";
    /// Present when the system takes ".rpm" packages (else ".deb").
    QString rpmMarker = "/opt/trelk/epi/.rpm";
};

/// The paths in force.
SystemPaths& systemPaths();

}  // namespace qt
}  // namespace trelk
