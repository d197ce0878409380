// Name/value tables kept in insertion order and looked up by name without regard to ASCII
// case (only 'A'-'Z' fold onto 'a'-'z'). Despite the name there is no hashing: every lookup
// is a linear walk, which suits the few dozen entries these tables hold.
//
// Not synchronised: the items are walked without the list lock; use one thread at a time
// or hold a lock of the owner around every use.
#pragma once

#include "String.h"
#include "UList.h"
#include "UObject.h"

class UHashTableItem : public UObject {
public:
    CString m_strName;
    CString m_strValue;
};

// An item of the gateway client's HTTP header parser.
class KeyValue : public UObject {
public:
    CString m_strKey;
    CString m_strValue;
};

class UHashTable : public UObject {
public:
    UHashTable();
    UHashTable(const UHashTable&) = delete;
    UHashTable& operator=(const UHashTable&) = delete;
    // Deletes the items; nothing escapes.
    ~UHashTable() override;

    // Replaces the contents by the non-empty trimmed pieces of the trimmed text, named
    // prefix + 0, 1, 2... in order; answers the number of pieces.
    int parseList(const char* a_text, char a_separator, const char* a_prefix);
    // Replaces the contents of a_table by the pairs of the trimmed text: tokens between
    // separators (trimmed, empty ones skipped), each split at its first name/value separator
    // (a token without one is a name with an empty value); a repeated name takes the later
    // value. Answers the number of items.
    static int parsePairs(UHashTable& a_table, const char* a_text, char a_separator, char a_nameValueSeparator);
    // The value of the first item whose name matches; a_default when none does or the name
    // is null.
    CString getValue(const char* a_name, const char* a_default) const;

    int getCount() const;
    // The item at the index, or null when out of range.
    const UHashTableItem* getAt(int a_index) const;

protected:
    // The first item whose name matches, or null.
    UHashTableItem* find(const char* a_name) const;
    // Sets the value of the first matching item, or appends a new one.
    void set(const char* a_name, const char* a_value);

    UList m_list;
};

// The table that carries named settings (such as "TunnelHost").
class UPropertyList : public UHashTable {
public:
    // The first matching item gets the value, else a new item is appended (a null name is
    // appended with an empty name). A null value is stored as the empty text.
    void setProperty(const char* a_name, const char* a_value);
    // name, a_nameValueSeparator, value for each item, a_itemSeparator between items.
    // Names and values are not encoded.
    CString join(char a_itemSeparator, char a_nameValueSeparator) const;
    // Deletes the first item whose name matches; answers 1, or 0 when none does.
    int removeProperty(const char* a_name);
};
