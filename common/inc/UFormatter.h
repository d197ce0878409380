// UFormatter: positional message formatting with the placeholders "%0" to "%9".
//
// Each arg() fills every occurrence of the lowest placeholder present with its value. Values
// are inserted with every "%" doubled, so text that came from a value is never read as a
// placeholder; str() turns "%%" back into "%". Only one digit belongs to a placeholder
// ("%10" is "%1" followed by "0"). In append mode (formatMessage) a value that finds no
// placeholder is appended as ", " and the value; otherwise it is dropped.
//
// A formatter is used by one thread at a time.
#pragma once

#include <utility>

#include "String.h"
#include "str_helper.h"

#if defined(QT_CORE_LIB)
#include "trelk/qt/UFormatterQt.h"
#endif

class UFormatter {
public:
    explicit UFormatter(const char* lpszPattern);
    explicit UFormatter(const CString& strPattern);
    // The pattern as the multibyte form of a wide text (createString, m_strings.h); null
    // counts as empty.
    explicit UFormatter(const wchar_t* lpszPattern);
    // Copies the pattern only: the copy's kept result is empty and append mode is off.
    UFormatter(const UFormatter& other);
    // Builds both final texts; takes the source's pattern only when they differ.
    // Never changes append mode.
    UFormatter& operator=(const UFormatter& other);
    ~UFormatter();

    void setAppend(bool bAppend) { m_bAppend = bAppend; }

    // The core step: fills the lowest placeholder with the value (see above).
    UFormatter& arg(const CString& value);
    // The final text of another formatter.
    UFormatter& arg(const UFormatter& value);
    // Any other value, turned into text by toString (str_helper.h): C texts (null gives ""),
    // integers in decimal, bool as "true"/"false", pointers as "%p"; with Qt, QString and QUrl
    // (trelk/qt/UFormatterQt.h).
    template <class T>
    UFormatter& arg(const T& value)
    {
        return arg(static_cast<const CString&>(toString(value)));
    }
    // The value as "0x%lx".
    UFormatter& argHex(unsigned long value);

    // The final text; valid until the formatter changes or is destroyed.
    const char* str();

    // The lowest placeholder digit in the pattern (-1 when none) and its count.
    static std::pair<int, int> findLowestPlaceholder(const CString& pattern);
    // The pattern with every "%<digit>" replaced by value (escaped "%%" pairs skipped).
    static CString replacePlaceholder(const CString& pattern, int digit, const CString& value);

private:
    CString m_strPattern;
    CString m_strResult;
    bool m_bAppend;
};

// Formats pattern with one to five values in append mode: values that find no placeholder are
// appended as ", " and the value. Returns a copy holding the finished pattern (append mode
// off); take str() of it.
template <class... Values>
UFormatter formatMessage(const char* lpszPattern, const Values&... values)
{
    static_assert(sizeof...(Values) >= 1 && sizeof...(Values) <= 5,
                  "formatMessage takes one to five values");
    UFormatter formatter(lpszPattern);
    formatter.setAppend(true);
    (formatter.arg(values), ...);
    return UFormatter(formatter);
}
