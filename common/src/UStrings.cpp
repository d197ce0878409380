/*
 * Splits delimited text into an owned list of heap-copied items and joins them back with the
 * stored separator. Each UStringsItem owns one NUL-terminated copy of its text. UStrings keeps
 * these items in m_list and frees them on destruction. split clears the list first, so each call
 * replaces what was there before. getAt reports a null item or null text as "".
 */
#include "UStrings.h"

#include "OwnedItems.h"

#include <cstdio>
#include <cstring>

UStringsItem::UStringsItem(const char* a_text)
    : m_pszText(nullptr)
{
    // A null source leaves m_pszText null.
    if (a_text) {
        size_t length = std::strlen(a_text);
        m_pszText = new char[length + 1];
        std::memcpy(m_pszText, a_text, length + 1);
    }
}

UStringsItem::UStringsItem(const char* a_bytes, int a_length)
    : m_pszText(nullptr)
{
    // Copies exactly a_length bytes, so the source needs no terminator. A length of zero or less
    // leaves the text null.
    if (a_bytes && a_length > 0) {
        m_pszText = new char[a_length + 1];
        std::memcpy(m_pszText, a_bytes, a_length);
        m_pszText[a_length] = '\0';
    }
}

UStringsItem::~UStringsItem()
{
    delete[] m_pszText;
}

// Strips spaces only. Example: with "  ab  ", end drops from 6 to 4, then start is 2, and memmove
// shifts three bytes ("ab" and the terminator) to the front.
void UStringsItem::trim()
{
    if (!m_pszText || !*m_pszText)
        return;
    size_t end = std::strlen(m_pszText);
    while (end > 0 && m_pszText[end - 1] == ' ')
        m_pszText[--end] = '\0';
    size_t start = 0;
    while (m_pszText[start] == ' ')
        ++start;
    if (start > 0)
        std::memmove(m_pszText, m_pszText + start, end - start + 1);
}

UStrings::UStrings()
    : m_cSeparator(';')
{
}

UStrings::UStrings(const char* a_text, char a_separator, int a_flags)
    : m_cSeparator(a_separator)
{
    split(a_text, a_separator, a_flags);
}

UStrings::UStrings(const UStrings& a_other)
    : UObject(a_other)
    , m_cSeparator(a_other.m_cSeparator)
{
    for (int i = 0; i < a_other.getCount(); ++i)
        add(a_other.getAt(i));
}

UStrings::~UStrings()
{
    deleteOwned(m_list);
}

int UStrings::getCount() const
{
    return m_list.m_count;
}

UStringsItem* UStrings::itemAt(int a_index) const
{
    return static_cast<UStringsItem*>(const_cast<UList&>(m_list).getObject(a_index));
}

const char* UStrings::getAt(int a_index) const
{
    UStringsItem* item = itemAt(a_index);
    return item && item->m_pszText ? item->m_pszText : "";
}

int UStrings::add(const char* a_text)
{
    return addOwned(m_list, new UStringsItem(a_text)) ? 0 : -1;
}

int UStrings::add(const char* a_text, int a_length)
{
    return addOwned(m_list, new UStringsItem(a_text, a_length)) ? 0 : -1;
}

// Returns where the last piece starts, or null for null input. Zero-length pieces are dropped, but
// an all-space piece is added before trimming and so stays as an empty item. Example: "a;;b" gives
// "a","b", or "a",";",";","b" with KEEP_SEPARATORS. join uses m_cSeparator, which split leaves
// unchanged.
const char* UStrings::split(const char* a_text, char a_separator, int a_flags)
{
    m_list.deleteObjects();
    if (!a_text)
        return nullptr;

    auto addPiece = [&](const char* piece, int length) {
        if (length <= 0)
            return;
        if (add(piece, length) == 0 && (a_flags & TRIM_ITEMS))
            itemAt(getCount() - 1)->trim();
    };

    const char* pieceStart = a_text;
    for (const char* p = a_text; *p; ++p) {
        if (*p != a_separator)
            continue;
        addPiece(pieceStart, static_cast<int>(p - pieceStart));
        if (a_flags & KEEP_SEPARATORS)
            add(p, 1);
        pieceStart = p + 1;
    }
    addPiece(pieceStart, static_cast<int>(std::strlen(pieceStart)));
    return pieceStart;
}

CString UStrings::join() const
{
    CString result;
    for (int i = 0; i < getCount(); ++i) {
        if (i > 0)
            result += m_cSeparator;
        result += getAt(i);
    }
    return result;
}

// Compares over each item's own length, so it finds the first item that starts a_text; an empty
// item matches anything. Example: items "ab","abc" with "abcd" give 0.
int UStrings::findPrefix(const char* a_text) const
{
    if (!a_text)
        return -1;
    for (int i = 0; i < getCount(); ++i) {
        UStringsItem* item = itemAt(i);
        if (!item || !item->m_pszText)
            return i;
        size_t length = std::strlen(item->m_pszText);
        if (std::strncmp(item->m_pszText, a_text, length) == 0)
            return i;
    }
    return -1;
}

void UStrings::dump() const
{
    for (int i = 0; i < getCount(); ++i)
        std::printf("-%s-\n", getAt(i));
}
