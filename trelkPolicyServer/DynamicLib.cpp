/*
 * Wraps dlopen and dlsym: the constructor loads the library or throws, Get looks up symbols, and
 * the destructor unloads it.
 */
#include "DynamicLib.h"

#include <dlfcn.h>

#include "UException.h"
#include "ULogEscape.h"

namespace {

// dlerror answers null when no error is pending; the empty text keeps the formatted message valid.
const char* lastLoaderError()
{
    const char* text = dlerror();
    return text ? text : "";
}

} // namespace

DynamicLib::DynamicLib(const CString& path)
{
    // RTLD_LAZY binds functions at their first call, so a missing function dependency shows up
    // then, not here.
    m_handle = dlopen(path, RTLD_LAZY);
    if (!m_handle)
        throw UException(-1, "", "DynamicLib::DynamicLib", __LINE__, "EXCEPTION - %s, %s, %s",
                         "Failed to load library (file, error description)",
                         SEscapeForLog(static_cast<const char*>(path)).c_str(), SEscapeForLog(lastLoaderError()).c_str());
}

DynamicLib::~DynamicLib()
{
    if (m_handle) {
        dlclose(m_handle);
        m_handle = nullptr;
    }
}

void* DynamicLib::Get(const char* a_szName)
{
    // A null name is rejected before dlsym sees it.
    if (!a_szName)
        throw UException(-1, "", "DynamicLib::Get", __LINE__, "EXCEPTION - %s", "Invalid argument value a_szName");
    dlerror(); // drop a stale error, so the text reported below is this look-up's
    void* address = dlsym(m_handle, a_szName);
    if (!address)
        throw UException(-1, "", "DynamicLib::Get", __LINE__, "EXCEPTION - %s, %s, %s",
                         "Failed to get library symbol (symbol name, error description)", a_szName,
                         lastLoaderError());
    return address;
}
