/*
 * Keeps name/value items in an owned UList, found by a case-insensitive linear scan, so set
 * changes an existing entry instead of adding a second one. parseList and parsePairs rebuild a
 * table from separated text: parseList names each piece by a prefix and its index, parsePairs
 * splits each piece into name and value. UPropertyList adds removal of one item and joining the
 * items back into text.
 */
#include "UHashTable.h"

#include "OwnedItems.h"
#include "str_helper.h"

#include <memory>

namespace {

// Calls a_use with each non-empty trimmed piece of the trimmed text between separators.
template <class Use>
void ForEachPiece(const char* a_text, char a_separator, Use a_use)
{
    CString rest(a_text);
    rest.TrimLeft();
    rest.TrimRight();
    while (!rest.IsEmpty()) {
        CString head;
        CString tail;
        SSplitAt(rest, &head, &tail, a_separator, 0, 0);
        rest = tail;
        // Empty pieces are skipped, so they take no index in parseList.
        if (!head.IsEmpty())
            a_use(head);
    }
}

}  // namespace

UHashTable::UHashTable() = default;

UHashTable::~UHashTable()
{
    deleteOwned(m_list);
}

int UHashTable::getCount() const
{
    return m_list.m_count;
}

const UHashTableItem* UHashTable::getAt(int a_index) const
{
    // getObject is not const, so the const accessor casts the list.
    return static_cast<const UHashTableItem*>(const_cast<UList&>(m_list).getObject(a_index));
}

UHashTableItem* UHashTable::find(const char* a_name) const
{
    if (!a_name)
        return nullptr;
    for (int i = 0; i < getCount(); ++i) {
        auto* item = const_cast<UHashTableItem*>(getAt(i));
        // Null slots are passed over; the first name matching regardless of case wins.
        if (item && _tcsicmp(item->m_strName, a_name) == 0)
            return item;
    }
    return nullptr;
}

void UHashTable::set(const char* a_name, const char* a_value)
{
    // An existing entry keeps its place and its name's spelling; only the value changes.
    if (UHashTableItem* item = find(a_name)) {
        item->m_strValue = a_value;
        return;
    }
    auto item = std::make_unique<UHashTableItem>();
    item->m_strName = a_name;
    item->m_strValue = a_value;
    // The unique_ptr holds the item until addOwned takes it.
    addOwned(m_list, item.release());
}

int UHashTable::parseList(const char* a_text, char a_separator, const char* a_prefix)
{
    m_list.deleteObjects();
    int pieces = 0;
    ForEachPiece(a_text, a_separator, [&](const CString& piece) {
        CString name;
        // With prefix "arg", pieces "x" and "y" become arg0=x and arg1=y.
        name.Format("%s%d", a_prefix ? a_prefix : "", pieces);
        set(name, piece);
        ++pieces;
    });
    return pieces;
}

CString UHashTable::getValue(const char* a_name, const char* a_default) const
{
    const UHashTableItem* item = find(a_name);
    return item ? item->m_strValue : CString(a_default);
}

void UPropertyList::setProperty(const char* a_name, const char* a_value)
{
    set(a_name, a_value);
}

int UHashTable::parsePairs(UHashTable& a_table, const char* a_text, char a_separator, char a_nameValueSeparator)
{
    a_table.m_list.deleteObjects();
    ForEachPiece(a_text, a_separator, [&](const CString& piece) {
        CString name;
        CString value;
        SSplitAt(piece, &name, &value, a_nameValueSeparator, 0, 0);
        a_table.set(name, value);
    });
    // A name repeated in the text keeps its last value, so the count is of distinct names.
    return a_table.getCount();
}

int UPropertyList::removeProperty(const char* a_name)
{
    for (int i = 0; i < m_list.getCount(); ++i) {
        UHashTableItem* item = static_cast<UHashTableItem*>(m_list.getObject(i));
        if (item && a_name && _tcsicmp(item->m_strName, a_name) == 0) {
            // Taken out of the list before the delete, so the list never holds a freed item.
            m_list.removeAt(i);
            delete item;
            return 1;
        }
    }
    return 0;
}

CString UPropertyList::join(char a_itemSeparator, char a_nameValueSeparator) const
{
    CString result;
    for (int i = 0; i < getCount(); ++i) {
        if (i > 0)
            result += a_itemSeparator;
        if (const UHashTableItem* item = getAt(i)) {
            result += item->m_strName;
            result += a_nameValueSeparator;
            result += item->m_strValue;
        } else {
            // A null slot still writes the name-value separator, so every position shows in the
            // text.
            result += a_nameValueSeparator;
        }
    }
    return result;
}
