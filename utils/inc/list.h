// Element helpers of the collection templates: they turn raw storage into elements and back.
// A type may supply its own overload (the text type does: ConstructElements(CString*, int)),
// which the templates find by argument-dependent look-up and prefer over these.
#ifndef TRELK_LIST_H
#define TRELK_LIST_H

#include <cstring>
#include <new>
#include <type_traits>

#include "AfxDebug.h"

/// Zero-fills `nCount` elements of raw storage, then builds each (types with a constructor).
template <class TYPE>
inline void ConstructElements(TYPE* pElements, int nCount)
{
    if (nCount <= 0)
        return;
    memset(static_cast<void*>(pElements), 0, static_cast<size_t>(nCount) * sizeof(TYPE));
    if constexpr (!std::is_trivially_default_constructible_v<TYPE>) {
        for (; nCount--; ++pElements)
            ::new (static_cast<void*>(pElements)) TYPE();
    }
}

/// Destroys `nCount` elements in place; the storage stays.
template <class TYPE>
inline void DestructElements(TYPE* pElements, int nCount)
{
    TRELK_ASSERT_TEXT(nCount == 0 || AfxIsValidAddress(pElements, nCount * sizeof(TYPE)),
                      "nCount == 0 || AfxIsValidAddress(pElements, nCount * sizeof(TYPE))");
    if constexpr (!std::is_trivially_destructible_v<TYPE>) {
        for (; nCount-- > 0; ++pElements)
            pElements->~TYPE();
    }
}

#endif  // TRELK_LIST_H
