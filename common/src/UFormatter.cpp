#include "UFormatter.h"

#include <cstring>
#include <stdexcept>

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The value with every "%" doubled; shares the value's block when it holds no "%".
CString Escaped(const CString& value)
{
    const char* src = value;
    const int nLength = value.GetLength();
    int nPercents = 0;
    for (int i = 0; i < nLength; ++i)
        nPercents += src[i] == '%';
    if (nPercents == 0)
        return value;
    CString result;
    char* dst = result.GetBufferSetLength(nLength + nPercents);
    for (int i = 0; i < nLength; ++i) {
        *dst++ = src[i];
        if (src[i] == '%')
            *dst++ = '%';
    }
    result.ReleaseBuffer(nLength + nPercents);
    return result;
}

// The pattern with every "%%" turned into "%", left to right; shares the block when there is none.
CString Unescaped(const CString& pattern)
{
    const char* src = pattern;
    const int nLength = pattern.GetLength();
    const char* first = static_cast<const char*>(memmem(src, static_cast<size_t>(nLength), "%%", 2));
    if (first == nullptr)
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

bool SameText(const CString& a, const CString& b)
{
    return a.GetLength() == b.GetLength() &&
           memcmp(static_cast<const char*>(a), static_cast<const char*>(b),
                  static_cast<size_t>(a.GetLength())) == 0;
}

}  // namespace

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
    str();
    if (!SameText(m_strResult, Unescaped(other.m_strPattern))) {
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
    if (nNewLength > 2147483646)
        throw std::length_error("UFormatter: text too long");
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
    if (m_strResult.IsEmpty())
        m_strResult = Unescaped(m_strPattern);
    return m_strResult;
}
