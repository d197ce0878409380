#pragma once

#include "String.h"

// A shared library loaded with dlopen(RTLD_LAZY) for the lifetime of the object. Held by
// boost::shared_ptr; the last holder unloads it.
class DynamicLib {
public:
    // Loads the library; throws UException ("Failed to load library ...") when it cannot.
    explicit DynamicLib(const CString& path);
    ~DynamicLib();
    DynamicLib(const DynamicLib&) = delete;
    DynamicLib& operator=(const DynamicLib&) = delete;

    // Address of the symbol; throws UException for a null name or a missing symbol.
    void* Get(const char* a_szName);

private:
    void* m_handle = nullptr;
};
