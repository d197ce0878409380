#include "trelk/qt/SystemPaths.h"

namespace trelk {
namespace qt {

SystemPaths& systemPaths()
{
    static SystemPaths paths;
    return paths;
}

}  // namespace qt
}  // namespace trelk
