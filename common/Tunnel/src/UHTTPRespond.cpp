/*
 * Reads an HTTP response from a CStream into a headers object and a raw buffer. read collects the
 * header lines one at a time, parses them, and then clears the buffer so that it holds only the
 * body. The body length comes from Content-Length, or, when the header says Connection: close, the
 * body runs until the stream ends. readBody applies the same two rules with Connection checked
 * first, and any failure sets the last error to -1 with a text.
 */
#include <algorithm>
#include <cstring>

#include "IUErrorLog.h"
#include "UHTTP.h"
#include "m_strings.h"

UHTTPRespond::UHTTPRespond() : m_raw(128) {}

UHTTPRespond::~UHTTPRespond() = default;

int UHTTPRespond::fail(const char* text)
{
    m_iLastError = -1;
    m_strLastError = text;
    ERRORLOGLEVEL1("error_id=%d (%s)\n", m_iLastError, text);
    return -1;
}

// Takes one byte per receive up to '\n' and fails on a line longer than kMaxLine or on a broken
// stream. The whole line, CRLF included, is appended to line, and the length without CRLF is
// returned: "ab\r\n" gives 2, and an empty line gives 0.
int UHTTPRespond::readLine(CStream& stream, CString& line)
{
    char text[kMaxLine + 1];
    int used = 0;
    for (;;) {
        char byte = 0;
        if (stream.receive(1, &byte) < 1)
            return -1;
        if (used == kMaxLine)
            return -1;
        text[used++] = byte;
        if (byte == '\n')
            break;
    }
    line += CString(text, used);
    int length = used - 1;
    if (length > 0 && text[length - 1] == '\r')
        --length;
    return length;
}

// A stream that ends before count bytes makes the read fail, and the bytes received so far stay in
// m_raw.
int UHTTPRespond::readExactly(CStream& stream, long count)
{
    for (long i = 0; i < count; ++i) {
        char byte = 0;
        if (stream.receive(1, &byte) < 1)
            return fail("Reading body failed");
        m_raw.append(&byte, 1);
    }
    return 0;
}

void UHTTPRespond::readToEnd(CStream& stream)
{
    char byte = 0;
    while (stream.receive(1, &byte) >= 1)
        m_raw.append(&byte, 1);
}

// The header lines keep their line ends because parseHeader splits on '\n'. A Content-Length that
// is negative or not a number reads no body. Content-Length takes precedence, and Connection:
// close reads to the end only when no length is given.
int UHTTPRespond::read(CStream& stream)
{
    m_raw.clear();
    for (;;) {
        CString line;
        const int length = readLine(stream, line);
        if (length < 0)
            return fail("Reading header failed");
        m_raw.append(line, static_cast<unsigned int>(line.GetLength()),
                     std::max(64u, static_cast<unsigned int>(line.GetLength())));
        if (length == 0)
            break;
    }
    if (!parseHeader(m_raw, m_headers))
        return fail("Invalid header");
    m_raw.clear();

    CString value;
    if (m_headers.getHeader("Content-Length", value) != 0)
        return readExactly(stream, std::max(0, toInt(value, 0)));
    if (m_headers.getHeader("Connection", value) != 0) {
        value.MakeUpper();
        value.TrimLeft();
        value.TrimRight();
        if (std::strcmp(value, "CLOSE") == 0)
            readToEnd(stream);
    }
    return 0;
}

// The order here is the reverse of read: Connection: close reads to the end even when a
// Content-Length is also present.
int UHTTPRespond::readBody(CStream& stream)
{
    CString value;
    if (m_headers.getHeader("Connection", value) != 0) {
        value.MakeUpper();
        value.TrimLeft();
        value.TrimRight();
        if (std::strcmp(value, "CLOSE") == 0) {
            readToEnd(stream);
            return 0;
        }
    }
    if (m_headers.getHeader("Content-Length", value) != 0)
        return readExactly(stream, std::max(0, toInt(value, 0)));
    return 0;
}
