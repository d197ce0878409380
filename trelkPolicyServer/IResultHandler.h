#pragma once

#include <cstdint>

// Callback through which the inspector library hands back its reply bytes. The library sees
// only this object layout: HandleResult must stay the first virtual function.
class IResultHandler {
public:
    // Called by the library, during Inspect only; the bytes are copied before it returns.
    virtual void HandleResult(const unsigned char* data, uint32_t length) = 0;
    virtual ~IResultHandler() = default;
};
