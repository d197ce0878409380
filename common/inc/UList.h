// UList: an ordered list of UObject pointers that is its own lock.
//
// Two recursive locks:
//  - the entry lock (m_csEntries) serialises addObject, removeObject and deleteObjects;
//  - the list lock (the list object itself, a UCriticalSection) is taken by the containers'
//    searches and by callers that walk the entries. A caller that needs a stable list
//    (check-then-act, a walk with changes) holds the list lock around all of it:
//        UAutoLock hold(list);
// getObject, removeAt, removeAll and m_count take no lock: they are for callers that hold
// the list already, or for lists used by one thread.
//
// The list never owns its items: only deleteObjects deletes them. The entry array is
// reallocated to the exact size on every change; lists here hold few entries.
#ifndef TRELK_ULIST_H
#define TRELK_ULIST_H

#include "AutoMemory.h"
#include "UObject.h"
#include "mac/m_sync.h"

class UList : public UCriticalSection
{
public:
    UList();
    /// Frees the entry array; the items stay alive.
    virtual ~UList();
    UList(const UList&) = delete;
    UList& operator=(const UList&) = delete;

    /// Appends `item`; answers the new count. A null item answers -1. When the array
    /// cannot grow the failure is logged, the list stays as it was and the old count is
    /// answered.
    int addObject(UObject* item);
    /// Removes the entry at `index` without deleting its item; answers the new count, or 0
    /// for an index out of range. When the smaller array cannot be had the list stays as it
    /// was and the current count is answered.
    int removeObject(int index);
    /// The same removal without lock or catch sequence, for callers that hold the list.
    int removeAt(int index);
    /// Empties the list and frees the array without deleting items; answers 0.
    int removeAll();
    /// Deletes every non-null item, then empties the list; answers 0, or the code of a
    /// UException that ended the walk (-1 for another exception).
    int deleteObjects();
    /// The item at `index`, or null when out of range.
    UObject* getObject(int index) const;
    int getCount() const { return m_count; }

    /// Number of entries; read directly by the containers.
    int m_count;

protected:
    UCriticalSection m_csEntries;
    AutoMemory m_Objects;

private:
    UObject** entries() const { return static_cast<UObject**>(m_Objects.m_pBuffer); }
};

#endif  // TRELK_ULIST_H
