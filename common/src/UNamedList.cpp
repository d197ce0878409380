/*
 * Keeps an owned list of named entries in a lockable m_list; each entry is either a name/value
 * string pair (UStringListItem) or a name with a copy of some bytes (UBlobListItem). Lookups by
 * name or by substring hold the list lock while they scan, and they return an index. Accessors
 * take that index and return pointers into the stored item, so those pointers are valid only while
 * the item stays listed. Removal by index deletes the item only after m_list has dropped it, and
 * the destructor deletes every item still held.
 */
#include "UNamedList.h"

#include "OwnedItems.h"

#include <cstring>

namespace {

// Resizes a_target and copies a_length bytes into it; null data or a non-positive length leaves
// a_target untouched, so the blob keeps an empty array.
void copyBytes(CArray<unsigned char, unsigned char>& a_target, const void* a_data, int a_length)
{
    if (!a_data || a_length <= 0)
        return;
    a_target.SetSize(a_length);
    std::memcpy(a_target.GetData(), a_data, static_cast<size_t>(a_length));
}

} // namespace

UStringListItem::UStringListItem(const CString& a_name, const CString& a_value)
{
    // Slot 0 holds the name and slot 1 the value; the lookups and accessors below read them by
    // these indexes.
    m_strings[0] = a_name;
    m_strings[1] = a_value;
}

UBlobListItem::UBlobListItem() = default;

UBlobListItem::UBlobListItem(const char* a_name, const CArray<unsigned char, unsigned char>* a_data)
    : m_strName(a_name)
{
    if (a_data)
        copyBytes(m_data, a_data->GetData(), a_data->GetSize());
}

UBlobListItem::UBlobListItem(const char* a_name, const void* a_data, int a_length)
    : m_strName(a_name)
{
    copyBytes(m_data, a_data, a_length);
}

UNamedList::UNamedList() = default;

UNamedList::~UNamedList()
{
    deleteOwned(m_list);
}

void UNamedList::lock()
{
    m_list.lock();
}

void UNamedList::unlock()
{
    m_list.unlock();
}

int UNamedList::getCount() const
{
    return m_list.m_count;
}

// Both item kinds have a name; any other object yields null, which the searches skip.
const CString* UNamedList::nameAt(int a_index)
{
    UObject* item = m_list.getObject(a_index);
    if (auto* text = dynamic_cast<UStringListItem*>(item))
        return &text->m_strings[0];
    if (auto* blob = dynamic_cast<UBlobListItem*>(item))
        return &blob->m_strName;
    return nullptr;
}

int UNamedList::indexOf(const char* a_name)
{
    if (!a_name)
        return -1;
    UAutoLock guard(m_list);
    for (int i = 0; i < m_list.m_count; ++i) {
        const CString* name = nameAt(i);
        if (name && std::strcmp(*name, a_name) == 0)
            return i;
    }
    return -1;
}

int UNamedList::indexOfContaining(const char* a_text, int a_inValue)
{
    if (!a_text)
        return -1;
    UAutoLock guard(m_list);
    for (int i = 0; i < m_list.m_count; ++i) {
        const CString* text = nullptr;
        // A positive a_inValue searches only string values, so blobs never match then; otherwise
        // the names of both kinds are searched.
        if (a_inValue > 0) {
            if (auto* item = dynamic_cast<UStringListItem*>(m_list.getObject(i)))
                text = &item->m_strings[1];
        } else {
            text = nameAt(i);
        }
        if (text && text->Find(a_text) >= 0)
            return i;
    }
    return -1;
}

const char* UNamedList::getItemText(int a_index, int a_wantValue)
{
    UObject* item = m_list.getObject(a_index);
    if (auto* text = dynamic_cast<UStringListItem*>(item))
        return a_wantValue ? text->m_strings[1] : text->m_strings[0];
    if (auto* blob = dynamic_cast<UBlobListItem*>(item))
        return a_wantValue ? nullptr : static_cast<const char*>(blob->m_strName);
    return nullptr;
}

const unsigned char* UNamedList::getItemData(int a_index, int* a_size)
{
    // A string item gives null and leaves *a_size unchanged.
    auto* blob = dynamic_cast<UBlobListItem*>(m_list.getObject(a_index));
    if (!blob)
        return nullptr;
    if (a_size)
        *a_size = blob->m_data.GetSize();
    return blob->m_data.GetData();
}

const unsigned char* UNamedList::findData(const char* a_name, int* a_size)
{
    // Returns the data of the first entry whose name equals a_name exactly.
    return getItemData(indexOf(a_name), a_size);
}

int UNamedList::addString(const char* a_name, const char* a_value)
{
    return addOwned(m_list, new UStringListItem(CString(a_name), CString(a_value))) ? 0 : -1;
}

int UNamedList::addBlob(const char* a_name, const CArray<unsigned char, unsigned char>* a_data)
{
    addOwned(m_list, new UBlobListItem(a_name, a_data));
    return 1;
}

int UNamedList::addBlob(const char* a_name, const void* a_data, int a_length)
{
    addOwned(m_list, new UBlobListItem(a_name, a_data, a_length));
    return 1;
}

int UNamedList::deleteAt(int a_index)
{
    UAutoLock guard(m_list);
    UObject* item = m_list.getObject(a_index);
    if (!item)
        return 0;
    const int before = m_list.m_count;
    const int count = m_list.removeObject(a_index);
    // A failed removal leaves the item listed: it must not be deleted then.
    if (m_list.m_count < before)
        delete item;
    return count;
}

int UNamedList::remove(int a_index)
{
    deleteAt(a_index);
    return 1;
}

int UNamedList::removeByName(const char* a_name)
{
    // Only the first entry with that name is removed; 0 when no entry matches.
    int index = indexOf(a_name);
    if (index < 0)
        return 0;
    return remove(index);
}

int UNamedList::clear()
{
    return m_list.deleteObjects();
}
