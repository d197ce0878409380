// How the containers that own their items (UStrings, UHashTable, UNamedList) add and
// delete them.
#pragma once

#include "UList.h"

#include <memory>

// Appends a new item; deletes it and answers false when the list refuses it.
inline bool addOwned(UList& a_list, UObject* a_item)
{
    std::unique_ptr<UObject> owned(a_item);
    if (a_list.addObject(a_item) < 0)
        return false;
    owned.release();
    return true;
}

// For destructors: deletes the items, letting nothing escape.
inline void deleteOwned(UList& a_list) noexcept
{
    try {
        a_list.deleteObjects();
    } catch (...) {
    }
}
