#include "trelk/qt/Resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void registerIcons()
{
    Q_INIT_RESOURCE(icons);
}

namespace trelk {
namespace qt {

void initResources()
{
    static const bool registered = (registerIcons(), true);
    (void)registered;
}

}  // namespace qt
}  // namespace trelk
