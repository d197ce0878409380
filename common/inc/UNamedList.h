// UNamedList: a list of named text pairs and named byte blocks, searched by exact name.
//
// The searches hold the list lock (the UList itself) while they walk; lock()/unlock() let a
// caller hold it across a search and the use of its answer.
#pragma once

#include "Array.h"
#include "String.h"
#include "UClasses.h"

// A name with a text value.
class UStringListItem : public UObject {
public:
    UStringListItem(const CString& a_name, const CString& a_value);

    const CString& name() const { return m_strings[0]; }
    const CString& value() const { return m_strings[1]; }

    CString m_strings[2]; // name, value
};

// A name with a block of bytes.
class UBlobListItem : public UObject {
public:
    UBlobListItem();
    // A copy of the array's bytes (none for a null array).
    UBlobListItem(const char* a_name, const CArray<unsigned char, unsigned char>* a_data);
    // A copy of a_length bytes (none when either is 0 or null).
    UBlobListItem(const char* a_name, const void* a_data, int a_length);

    CString m_strName;
    CArray<unsigned char, unsigned char> m_data;
};

class UNamedList : public UObject {
public:
    UNamedList();
    UNamedList(const UNamedList&) = delete;
    UNamedList& operator=(const UNamedList&) = delete;
    ~UNamedList() override;

    void lock();
    void unlock();

    // Index of the first item whose name equals a_name byte for byte, or -1.
    int indexOf(const char* a_name);
    // Index of the first item whose name (a_inValue <= 0) or text value (a_inValue > 0)
    // contains a_text, or -1. An empty text is found in every name.
    int indexOfContaining(const char* a_text, int a_inValue);
    // The value (a_wantValue != 0) or the name of the item; null when out of range or when
    // a byte item is asked for a value.
    const char* getItemText(int a_index, int a_wantValue);
    // The bytes of a byte item and their number in *a_size; null when out of range or not
    // a byte item.
    const unsigned char* getItemData(int a_index, int* a_size);
    const unsigned char* findData(const char* a_name, int* a_size);

    // Answer 0, or -1 when the list refuses the item.
    int addString(const char* a_name, const char* a_value);
    // Answer 1.
    int addBlob(const char* a_name, const CArray<unsigned char, unsigned char>* a_data);
    int addBlob(const char* a_name, const void* a_data, int a_length);

    // Removes and deletes the item; answers 1 (also when the index is out of range).
    int remove(int a_index);
    // 0 when no item has the name, else remove() of it.
    int removeByName(const char* a_name);
    // Removes and deletes the item; answers the new count (0 when out of range).
    int deleteAt(int a_index);
    // Deletes every item; answers UList::deleteObjects().
    int clear();

    int getCount() const;

private:
    const CString* nameAt(int a_index);

    UList m_list;
};
