// UStrings: an ordered list of owned C texts with a separator character, split from and
// joined into one text.
//
// Not synchronised: the items are walked without the list lock; use one thread at a time
// or hold a lock of the owner around every use.
#pragma once

#include "String.h"
#include "UList.h"
#include "UObject.h"

// One owned C text (from new[]), or none.
class UStringsItem : public UObject {
public:
    // Copy of a C text; null gives an item with no text.
    explicit UStringsItem(const char* a_text);
    // The first a_length bytes and a NUL; a null text or a length of 0 gives no text.
    UStringsItem(const char* a_bytes, int a_length);
    ~UStringsItem() override;

    UStringsItem(const UStringsItem&) = delete;
    UStringsItem& operator=(const UStringsItem&) = delete;

    // In place: trailing blanks become NUL, then leading blanks are removed. Only ' ' counts.
    void trim();

    char* m_pszText;
};

class UStrings : public UObject {
public:
    // Empty, separator ';'.
    UStrings();
    // Sets the separator, then split(a_text, a_separator, a_flags).
    UStrings(const char* a_text, char a_separator, int a_flags);
    // Copies the separator and every item's text (a missing text as the empty text).
    UStrings(const UStrings& a_other);
    UStrings& operator=(const UStrings&) = delete;
    // Deletes the items; nothing escapes.
    ~UStrings() override;

    // split() flags.
    enum {
        KEEP_SEPARATORS = 1, // each separator becomes a one-character item in its place
        TRIM_ITEMS = 2       // blanks around each piece are removed
    };

    int getCount() const;
    // The item's text; "" when the index is out of range or the item has no text.
    const char* getAt(int a_index) const;
    // Appends a copy of the C text (null: an item with no text); answers 0, -1 when refused.
    int add(const char* a_text);
    // Appends the first a_length bytes; answers 0, -1 when refused.
    int add(const char* a_text, int a_length);
    // Replaces the items by the non-empty pieces of a_text between separators; answers a
    // pointer into a_text just after the last separator (a_text when it has none).
    const char* split(const char* a_text, char a_separator, int a_flags);
    // The texts with the separator between neighbours; a NUL separator adds nothing.
    CString join() const;
    // Index of the first item whose text is a prefix of a_text (an item without text, or an
    // empty one, matches anything); -1 for none, for a null text and for an empty list.
    int findPrefix(const char* a_text) const;
    // Each text as "-%s-\n" on standard output.
    void dump() const;

    UList m_list;
    char m_cSeparator;

private:
    UStringsItem* itemAt(int a_index) const;
};
