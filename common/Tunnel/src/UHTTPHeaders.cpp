/*
 * Keeps raw HTTP header text in a growable, always NUL-terminated buffer, and parses it into a
 * headers object that holds the status line, version, status code and a list of name/value items.
 * parseHeader takes the first line as the status line, upper-cased, turns each later complete line
 * that has a colon into an item, and reads the status code after the first blank of the status
 * line. getHeader then looks items up by name, ignoring case. Two checks tell whether text can go
 * into a header value or forms a complete request head.
 */
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "UHTTP.h"
#include "UHashTable.h"

// capacity + 1 zeroed bytes, so the text is an empty string from the start.
UHTTPHeaderBuffer::UHTTPHeaderBuffer(unsigned int capacity)
    : m_nCapacity(capacity), m_nLength(0), m_pData(new char[capacity + 1]())
{
}

// A null text gives an empty buffer with capacity 0.
UHTTPHeaderBuffer::UHTTPHeaderBuffer(const char* text)
{
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    m_nCapacity = static_cast<unsigned int>(length);
    m_nLength = m_nCapacity;
    m_pData = new char[length + 1];
    if (length != 0)
        std::memcpy(m_pData, text, length);
    m_pData[length] = '\0';
}

UHTTPHeaderBuffer::~UHTTPHeaderBuffer()
{
    delete[] m_pData;
}

// Grows by the largest of step, length and half the capacity, so a buffer of 128 that is full and
// receives 1 byte with step 1 grows to 192. One byte beyond the capacity always holds the
// terminating NUL.
void UHTTPHeaderBuffer::append(const char* data, unsigned int length, unsigned int step)
{
    if (m_nLength + length > m_nCapacity) {
        // Grow geometrically so that a long body read byte by byte stays linear.
        const unsigned int grow = std::max({step, length, m_nCapacity / 2});
        char* bigger = new char[m_nCapacity + grow + 1];
        std::memcpy(bigger, m_pData, m_nLength);
        delete[] m_pData;
        m_pData = bigger;
        m_nCapacity += grow;
    }
    std::memcpy(m_pData + m_nLength, data, length);
    m_nLength += length;
    m_pData[m_nLength] = '\0';
}

// Keeps the allocation and its capacity.
void UHTTPHeaderBuffer::clear()
{
    m_nLength = 0;
    m_pData[0] = '\0';
}

UHTTPHeaders::UHTTPHeaders() : m_buffer(128), m_nStatusCode(0) {}

UHTTPHeaders::~UHTTPHeaders()
{
    try {
        m_items.deleteObjects();
    } catch (...) {
    }
}

void UHTTPHeaders::reset()
{
    m_items.deleteObjects();
    m_strStatusLine.Empty();
    m_strVersion.Empty();
    m_nStatusCode = 0;
}

// Names are compared upper-cased, so "content-length" matches "Content-Length"; with duplicate
// names the first item wins. The value comes back exactly as stored, with the blank after the
// colon and the trailing '\r' still in it. Returns 1 when the name is found, 0 when it is not.
int UHTTPHeaders::getHeader(const char* name, CString& value) const
{
    CString wanted(name);
    wanted.MakeUpper();
    for (int i = 0; i < m_items.getCount(); ++i) {
        auto* item = static_cast<KeyValue*>(m_items.getObject(i));
        if (item == nullptr)
            continue;
        CString itemName = item->m_strKey;
        itemName.MakeUpper();
        if (std::strcmp(itemName, wanted) == 0) {
            value = item->m_strValue;
            return 1;
        }
    }
    return 0;
}

// Items are appended to those the headers object already holds; nothing here removes them. A last
// line without '\n' is ignored. For "HTTP/1.0 200 OK\r\n" the version is "HTTP/1.0" and the code
// is 200. Without a blank in the status line, the code and version are left untouched, yet the
// call still returns true.
bool parseHeader(const UHTTPHeaderBuffer& raw, UHTTPHeaders& headers)
{
    const char* text = raw.text();
    if (text == nullptr || *text == '\0')
        return false;
    const char* lineEnd = std::strchr(text, '\n');
    if (lineEnd == nullptr)
        return false;
    CString statusLine(text, static_cast<int>(lineEnd - text));
    statusLine.MakeUpper();
    headers.m_strStatusLine = statusLine;

    for (const char* line = lineEnd + 1; *line != '\0';) {
        const char* end = std::strchr(line, '\n');
        if (end == nullptr)
            break;  // a value that runs to the end of the text is not complete
        const auto* colon = static_cast<const char*>(std::memchr(line, ':', static_cast<size_t>(end - line)));
        if (colon != nullptr) {
            auto* item = new KeyValue;
            item->m_strKey = CString(line, static_cast<int>(colon - line));
            item->m_strValue = CString(colon + 1, static_cast<int>(end - colon - 1));
            if (headers.m_items.addObject(item) < 0)
                delete item;
        }
        line = end + 1;
    }

    const char* status = headers.m_strStatusLine;
    const char* blank = std::strchr(status, ' ');
    if (blank != nullptr) {
        headers.m_strVersion = CString(status, static_cast<int>(blank - status));
        const char* code = blank + 1;
        while (*code == ' ' || *code == '\t' || *code == '\r' || *code == '\n' || *code == '\v' || *code == '\f')
            ++code;
        errno = 0;
        const long value = std::strtol(code, nullptr, 10);
        // strtol stops at the first non-digit, and gives 0 when there is no digit at all; the
        // clamp keeps huge numbers within int.
        headers.m_nStatusCode = static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
    }
    return true;
}

// A null text counts as acceptable; tab is the only control byte let through.
bool SIsSafeHTTPHeaderText(const char* text)
{
    if (text == nullptr)
        return true;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if ((*p < 0x20 && *p != '\t') || *p == 0x7F)
            return false;
    }
    return true;
}

// Each CR must be followed by LF, and a bare LF fails as a control byte. The head is complete at
// the first empty line, unless that line is the very first one. Bytes after that empty line are
// not checked.
bool SIsWellFormedHTTPRequestHead(const char* request)
{
    if (request == nullptr)
        return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(request);
    bool lineEmpty = true;
    for (; *p != 0; ++p) {
        if (*p == '\r') {
            if (p[1] != '\n')
                return false;
            ++p;
            if (lineEmpty)
                return p != reinterpret_cast<const unsigned char*>(request) + 1;  // end of the head
            lineEmpty = true;
            continue;
        }
        if ((*p < 0x20 && *p != '\t') || *p == 0x7F)
            return false;
        lineEmpty = false;
    }
    return false;  // no empty line ends the head
}
