#pragma once
// The desktop program's own images (icons of the dialogs and the tray) are compiled into the
// desktop library; a static library's resources register only when something names them.

namespace trelk {
namespace qt {

/// Registers the image resources once; every class that loads one calls it first.
void initResources();

}  // namespace qt
}  // namespace trelk
