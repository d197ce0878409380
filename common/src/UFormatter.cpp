#include "UFormatter.h"

#include <cstring>
#include <stdexcept>

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The number of "%" among the characters.
size_t CountPercents(const char* text, size_t length)
{
    size_t count = 0;
    const char* end = text + length;
    for (const char* p = text; (p = static_cast<const char*>(memchr(p, '%', static_cast<size_t>(end - p)))); ++p)
        ++count;
    return count;
}

// Writes the characters with every "%" doubled; answers the position after them.
char* WriteEscaped(char* dst, const char* src, size_t length, size_t percents)
{
    if (percents == 0) {
        memcpy(dst, src, length);
        return dst + length;
    }
    for (size_t i = 0; i < length; ++i) {
        *dst++ = src[i];
        if (src[i] == '%')
            *dst++ = '%';
    }
    return dst;
}

// The value with every "%" doubled; shares the value's block when it holds no "%".
CString Escaped(const CString& value)
{
    const size_t nLength = static_cast<size_t>(value.GetLength());
    const size_t nPercents = CountPercents(value, nLength);
    if (nPercents == 0)
        return value;
    CString result;
    char* dst = result.GetBufferSetLength(static_cast<int>(nLength + nPercents));
    WriteEscaped(dst, value, nLength, nPercents);
    result.ReleaseBuffer(static_cast<int>(nLength + nPercents));
    return result;
}

// Whether the characters hold "%%" (read left to right, as the placeholder scan pairs them).
bool HasEscapedPercent(const char* text, size_t length)
{
    const char* end = text + length;
    for (const char* p = text; (p = static_cast<const char*>(memchr(p, '%', static_cast<size_t>(end - p)))); ++p) {
        if (p + 1 == end)
            return false;
        if (p[1] == '%')
            return true;
    }
    return false;
}

// The pattern with every "%%" turned into "%", left to right; shares the block when there is none.
CString Unescaped(const CString& pattern)
{
    const char* src = pattern;
    const int nLength = pattern.GetLength();
    if (!HasEscapedPercent(src, static_cast<size_t>(nLength)))
        return pattern;
    CString result;
    char* dst = result.GetBufferSetLength(nLength);
    int nOut = 0;
    for (int i = 0; i < nLength; ++i) {
        dst[nOut++] = src[i];
        if (src[i] == '%' && i + 1 < nLength && src[i + 1] == '%')
            ++i;
    }
    result.ReleaseBuffer(nOut);
    return result;
}

// Texts longer than this are refused, as a CString could not hold them.
constexpr long long kMaxTextLength = 2147483646;

void RequireLength(long long length)
{
    if (length > kMaxTextLength)
        throw std::length_error("UFormatter: text too long");
}

bool SameText(const CString& a, const CString& b)
{
    return a.GetLength() == b.GetLength() &&
           memcmp(static_cast<const char*>(a), static_cast<const char*>(b),
                  static_cast<size_t>(a.GetLength())) == 0;
}

}  // namespace

UFormatter::UFormatter() : m_bAppend(false)
{
}

UFormatter::UFormatter(const char* lpszPattern) : m_strPattern(lpszPattern), m_bAppend(false)
{
}

UFormatter::UFormatter(const CString& strPattern) : m_strPattern(strPattern), m_bAppend(false)
{
}

UFormatter::UFormatter(const UFormatter& other) : m_strPattern(other.m_strPattern), m_bAppend(false)
{
}

UFormatter& UFormatter::operator=(const UFormatter& other)
{
    if (this == &other)
        return *this;
    if (!SameText(Unescaped(m_strPattern), Unescaped(other.m_strPattern))) {
        m_strPattern = other.m_strPattern;
        m_strResult.Empty();
    }
    return *this;
}

UFormatter::~UFormatter()
{
    m_strResult.Empty();
}

std::pair<int, int> UFormatter::findLowestPlaceholder(const CString& pattern)
{
    const char* p = pattern;
    const int nLength = pattern.GetLength();
    int nLowest = -1;
    int nCount = 0;
    for (int i = 0; i < nLength; ++i) {
        if (p[i] != '%')
            continue;
        if (i + 1 >= nLength)
            break;
        const char next = p[i + 1];
        if (next == '%') {
            ++i;  // an escaped percent sign: step over both
        } else if (IsDigit(next)) {
            const int nDigit = next - '0';
            if (nLowest < 0 || nDigit < nLowest) {
                nLowest = nDigit;
                nCount = 1;
            } else if (nDigit == nLowest) {
                ++nCount;
            }
        }
        // otherwise the scan goes on at the next character
    }
    return {nLowest, nCount};
}

CString UFormatter::replacePlaceholder(const CString& pattern, int digit, const CString& value)
{
    const char* p = pattern;
    const int nLength = pattern.GetLength();
    const char chDigit = static_cast<char>('0' + digit);

    // One walk finds the hits, so the new text is allocated once at its exact length.
    auto forEachHit = [&](auto onHit) {
        for (int i = 0; i + 1 < nLength; ++i) {
            if (p[i] != '%')
                continue;
            if (p[i + 1] == '%')
                ++i;
            else if (p[i + 1] == chDigit)
                onHit(i++);
        }
    };
    int nHits = 0;
    forEachHit([&](int) { ++nHits; });
    if (nHits == 0)
        return pattern;

    const long long nNewLength =
        nLength + static_cast<long long>(value.GetLength() - 2) * nHits;
    RequireLength(nNewLength);
    CString result;
    char* dst = result.GetBufferSetLength(static_cast<int>(nNewLength));
    int nMark = 0;
    forEachHit([&](int nHit) {
        memcpy(dst, p + nMark, static_cast<size_t>(nHit - nMark));
        dst += nHit - nMark;
        memcpy(dst, static_cast<const char*>(value), static_cast<size_t>(value.GetLength()));
        dst += value.GetLength();
        nMark = nHit + 2;
    });
    memcpy(dst, p + nMark, static_cast<size_t>(nLength - nMark));
    result.ReleaseBuffer(static_cast<int>(nNewLength));
    return result;
}

UFormatter::Value::Value(const char* text)
{
    if (text != nullptr) {
        m_data = text;
        m_length = strlen(text);
    }
}

UFormatter::Value::Value(const UFormatter& value) : m_owned(Unescaped(value.m_strPattern))
{
    m_data = m_owned;
    m_length = static_cast<size_t>(m_owned.GetLength());
}

void UFormatter::Value::setSigned(long long value)
{
    // The magnitude as unsigned, so that the lowest value has one too.
    const unsigned long long magnitude =
        value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    setUnsigned(magnitude);
    if (value < 0) {
        m_digits[sizeof m_digits - m_length - 1] = '-';
        --m_data;
        ++m_length;
    }
}

void UFormatter::Value::setUnsigned(unsigned long long value)
{
    char* end = m_digits + sizeof m_digits;
    char* p = end;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    m_data = p;
    m_length = static_cast<size_t>(end - p);
}

UFormatter UFormatter::formatAppending(const char* lpszPattern, Value* values, int count)
{
    // The same text as one arg() per value: each value fills every occurrence of the lowest
    // placeholder digit left, so the values go to the digits present in ascending order and
    // the ones left over are appended. Values never add placeholders (their "%" are doubled),
    // so one scan of the pattern finds them all.
    const char* p = lpszPattern != nullptr ? lpszPattern : "";
    const size_t nLength = strlen(p);
    // Where the placeholders start, so that the write below need not scan again; a pattern
    // with more of them is scanned again from the last one kept.
    constexpr int kKeptHits = 32;
    size_t hitAt[kKeptHits];
    int nHits = 0;
    int hits[10] = {};
    for (size_t i = 0; i + 1 < nLength; ++i) {
        if (p[i] != '%')
            continue;
        if (p[i + 1] == '%') {
            ++i;
        } else if (IsDigit(p[i + 1])) {
            if (nHits < kKeptHits)
                hitAt[nHits] = i;
            ++nHits;
            ++hits[p[++i] - '0'];
        }
    }

    Value* slots[10] = {};
    int nNext = 0;
    long long nNewLength = static_cast<long long>(nLength);
    for (int digit = 0; digit < 10 && nNext < count; ++digit) {
        if (hits[digit] == 0)
            continue;
        Value& value = values[nNext++];
        value.m_percents = CountPercents(value.m_data, value.m_length);
        nNewLength += (static_cast<long long>(value.m_length + value.m_percents) - 2) * hits[digit];
        RequireLength(nNewLength);
        slots[digit] = &value;
    }
    for (int i = nNext; i < count; ++i) {
        values[i].m_percents = CountPercents(values[i].m_data, values[i].m_length);
        nNewLength += static_cast<long long>(2 + values[i].m_length + values[i].m_percents);
        RequireLength(nNewLength);
    }

    UFormatter formatted;
    CString& result = formatted.m_strPattern;
    char* dst = result.GetBufferSetLength(static_cast<int>(nNewLength));
    size_t nMark = 0;
    auto fill = [&](size_t at) {
        const Value* value = slots[p[at + 1] - '0'];
        if (value == nullptr)
            return;  // a digit no value reached stays as it is
        memcpy(dst, p + nMark, at - nMark);
        dst = WriteEscaped(dst + (at - nMark), value->m_data, value->m_length, value->m_percents);
        nMark = at + 2;
    };
    for (int h = 0; h < nHits && h < kKeptHits; ++h)
        fill(hitAt[h]);
    if (nHits > kKeptHits) {
        for (size_t i = hitAt[kKeptHits - 1] + 2; i + 1 < nLength; ++i) {
            if (p[i] != '%')
                continue;
            if (p[i + 1] == '%')
                ++i;
            else if (IsDigit(p[i + 1]))
                fill(i++);
        }
    }
    memcpy(dst, p + nMark, nLength - nMark);
    dst += nLength - nMark;
    for (int i = nNext; i < count; ++i) {
        memcpy(dst, ", ", 2);
        dst = WriteEscaped(dst + 2, values[i].m_data, values[i].m_length, values[i].m_percents);
    }
    result.ReleaseBuffer(static_cast<int>(nNewLength));
    return formatted;
}

UFormatter& UFormatter::arg(const CString& value)
{
    const CString escaped = Escaped(value);
    const std::pair<int, int> lowest = findLowestPlaceholder(m_strPattern);
    if (lowest.second > 0) {
        m_strPattern = replacePlaceholder(m_strPattern, lowest.first, escaped);
        m_strResult.Empty();
    } else if (m_bAppend) {
        const int nOld = m_strPattern.GetLength();
        CString appended;
        char* dst = appended.GetBufferSetLength(nOld + 2 + escaped.GetLength());
        memcpy(dst, static_cast<const char*>(m_strPattern), static_cast<size_t>(nOld));
        memcpy(dst + nOld, ", ", 2);
        memcpy(dst + nOld + 2, static_cast<const char*>(escaped),
               static_cast<size_t>(escaped.GetLength()));
        appended.ReleaseBuffer(nOld + 2 + escaped.GetLength());
        m_strPattern = appended;
        m_strResult.Empty();
    }
    return *this;
}

UFormatter& UFormatter::arg(const UFormatter& value)
{
    return arg(Unescaped(value.m_strPattern));
}

UFormatter& UFormatter::argHex(unsigned long value)
{
    return arg(toHexString(value));
}

const char* UFormatter::str()
{
    if (!m_strResult.IsEmpty())
        return m_strResult;
    // A pattern without "%%" is its own final text: no copy is kept (log lines end here).
    if (!HasEscapedPercent(m_strPattern, static_cast<size_t>(m_strPattern.GetLength())))
        return m_strPattern;
    m_strResult = Unescaped(m_strPattern);
    return m_strResult;
}
