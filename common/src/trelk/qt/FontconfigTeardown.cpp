#include "trelk/qt/FontconfigTeardown.h"

#include <dlfcn.h>

namespace trelk {
namespace qt {

void dropFontConfigurationBeforeExit()
{
    // Looked up in the library the platform plugin loaded (locally, so not in the global
    // scope); the program itself neither links nor loads fontconfig.
    void* library = dlopen("libfontconfig.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr)
        return;
    using Create = void* (*)();
    using SetCurrent = int (*)(void*);
    using Destroy = void (*)(void*);
    const auto create = reinterpret_cast<Create>(dlsym(library, "FcConfigCreate"));
    const auto setCurrent = reinterpret_cast<SetCurrent>(dlsym(library, "FcConfigSetCurrent"));
    const auto destroy = reinterpret_cast<Destroy>(dlsym(library, "FcConfigDestroy"));
    if (create != nullptr && setCurrent != nullptr && destroy != nullptr) {
        if (void* empty = create()) {
            // The current slot holds its own reference (and frees the configuration it
            // replaces, as Qt would have); Qt's destruction releases the slot's.
            setCurrent(empty);
            destroy(empty);
        }
    }
    dlclose(library);
}

}  // namespace qt
}  // namespace trelk
