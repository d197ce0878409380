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

#include <cstddef>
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

    // One value of formatMessage as the characters it inserts: C texts and CStrings are
    // borrowed, integers written in place, anything else turned into text as arg() does.
    // Lives only for the call it is made for.
    class Value {
    public:
        Value(const char* text);
        Value(char* text) : Value(static_cast<const char*>(text)) {}
        Value(const CString& text) : m_data(text), m_length(static_cast<size_t>(text.GetLength())) {}
        Value(bool value) : m_data(value ? "true" : "false"), m_length(value ? 4 : 5) {}
        Value(int value) { setSigned(value); }
        Value(long value) { setSigned(value); }
        Value(long long value) { setSigned(value); }
        Value(unsigned value) { setUnsigned(value); }
        Value(unsigned long value) { setUnsigned(value); }
        Value(unsigned long long value) { setUnsigned(value); }
        Value(const UFormatter& value);
        template <class T>
        Value(const T& value) : m_owned(toString(value))
        {
            m_data = m_owned;
            m_length = static_cast<size_t>(m_owned.GetLength());
        }
        Value(const Value&) = delete;
        Value& operator=(const Value&) = delete;

    private:
        friend class UFormatter;
        void setSigned(long long value);
        void setUnsigned(unsigned long long value);

        const char* m_data = "";
        size_t m_length = 0;
        size_t m_percents = 0;  // counted when the text is inserted
        char m_digits[24];
        CString m_owned;
    };

    // Formats the pattern (a C text; null counts as empty) with the values in one pass, with
    // the result of one arg() call per value in append mode.
    static UFormatter formatAppending(const char* lpszPattern, Value* values, int count);

    // The lowest placeholder digit in the pattern (-1 when none) and its count.
    static std::pair<int, int> findLowestPlaceholder(const CString& pattern);
    // The pattern with every "%<digit>" replaced by value (escaped "%%" pairs skipped).
    static CString replacePlaceholder(const CString& pattern, int digit, const CString& value);

private:
    UFormatter();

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
    UFormatter::Value texts[] = {values...};
    return UFormatter::formatAppending(lpszPattern, texts, static_cast<int>(sizeof...(Values)));
}
