// One HTTP request over a channel and its answer: header block parsed into UHTTPHeaders,
// body appended to the caller's buffer. Requests are built by the caller; no redirects are
// followed. UHTTPRespond reads an answer from a byte stream.
#pragma once

#include "AutoMemory.h"
#include "CStream.h"
#include "String.h"
#include "UList.h"
#include "UObject.h"
#include "interfaces.h"

// A raw text buffer with a terminating NUL kept after `m_nLength` bytes.
class UHTTPHeaderBuffer
{
public:
    // `capacity` zeroed bytes, length 0.
    explicit UHTTPHeaderBuffer(unsigned int capacity = 128);
    // A copy of the NUL-terminated text; length and capacity equal its length.
    explicit UHTTPHeaderBuffer(const char* text);
    ~UHTTPHeaderBuffer();
    UHTTPHeaderBuffer(const UHTTPHeaderBuffer&) = delete;
    UHTTPHeaderBuffer& operator=(const UHTTPHeaderBuffer&) = delete;

    // Appends `length` bytes, growing by at least `step` bytes when full.
    void append(const char* data, unsigned int length, unsigned int step = 64);
    void clear();
    const char* text() const { return m_pData; }

    unsigned int m_nCapacity;
    unsigned int m_nLength;
    char* m_pData;
};

// One parsed answer header. Reset it (reset()) before reusing it for another answer.
class UHTTPHeaders
{
public:
    UHTTPHeaders();
    ~UHTTPHeaders();
    UHTTPHeaders(const UHTTPHeaders&) = delete;
    UHTTPHeaders& operator=(const UHTTPHeaders&) = delete;

    // The first item whose upper-cased name equals the upper-cased `name`: its value as
    // received (leading blank and trailing CR kept) goes to `value`; 1. No match: 0.
    int getHeader(const char* name, CString& value) const;
    // Deletes the items, empties the texts, status code 0.
    void reset();

    UHTTPHeaderBuffer m_buffer;  // not filled by UHTTP
    CString m_strStatusLine;     // first line, upper-cased, CR kept
    CString m_strVersion;        // text before the first blank of the status line
    UList m_items;               // KeyValue items in the order received
    int m_nStatusCode;           // 0 until a status line with a code was parsed
};

// Fills `headers` from the raw header text (status line, then "name:value" lines, each
// ended by LF). False for an empty text or one without any LF.
bool parseHeader(const UHTTPHeaderBuffer& raw, UHTTPHeaders& headers);

// True when `text` may go into a request line or a header value: no CR, LF or other
// control byte (horizontal tab allowed). A null text is safe (it is empty).
bool SIsSafeHTTPHeaderText(const char* text);

// True when the request's header block (everything before the first empty line) has every
// line ended by CR LF and no other control byte, so a caller's text cannot add lines.
bool SIsWellFormedHTTPRequestHead(const char* request);

class UHTTP : public UObject
{
public:
    static constexpr unsigned int kHeaderLimit = 32767;        // bytes without the end of the header
    static constexpr unsigned int kBodyLimit = 511999;         // bytes of body
    static constexpr unsigned int kHeaderWaitMs = 50000;       // from the start of the header
    static constexpr unsigned int kBodyChunkWaitMs = 30000;    // for each body chunk
    static constexpr unsigned int kRequestDeadlineMs = 60000;  // whole request, open to last byte
    static constexpr int kPollMs = 100;                        // one isAvailable wait

    // `transport` is not owned (normally a chain's top channel).
    explicit UHTTP(IUChannel* transport);
    ~UHTTP() override;
    UHTTP(const UHTTP&) = delete;
    UHTTP& operator=(const UHTTP&) = delete;

    // Opens the transport, sends `request` (complete request text, sent unchanged), reads
    // the header into `headers` and the body into `body` (NUL-terminated after its bytes).
    // 0 on success, a negative code on failure (-1 for failures found here). A connection
    // closed after a complete answer (or after the status line when the server sends no
    // body) is not a failure; a body shorter than its Content-Length is. The transport is
    // closed after the body phase, not after a failure before it. Never throws except to
    // pass on a cancelled thread's unwinding.
    int makeRequest(const char* request, AutoMemory& body, UHTTPHeaders& headers);

    // Bytes of body read by the last makeRequest.
    unsigned int getBodyLength() const { return m_nBodyLength; }
    // The whole-request deadline (kRequestDeadlineMs); tests shorten it.
    void setRequestDeadlineMs(unsigned int ms) { m_nRequestDeadlineMs = ms; }

private:
    int readHeader(UHTTPHeaders& headers, unsigned long long deadline);
    int readBody(AutoMemory& body, const UHTTPHeaders& headers, unsigned long long deadline);
    // Waits up to kPollMs for data: >0 ready, 0 none, <0 failure of the transport.
    int waitForData();

    IUChannel* m_iTransport;
    unsigned int m_nBodyLength;
    unsigned int m_nRequestDeadlineMs;
};

// An answer read from a byte stream, one byte at a time. Failures set the error code
// (m_iLastError, -1) and text (m_strLastError).
class UHTTPRespond : public UObject
{
public:
    static constexpr int kMaxLine = 1001;

    UHTTPRespond();
    ~UHTTPRespond() override;

    // Header, then the body (Content-Length bytes, or up to the end of the stream with
    // "Connection: close", else none). 0 or -1.
    int read(CStream& stream);
    // The body step alone ("Connection: close" first, then Content-Length). 0 or -1.
    int readBody(CStream& stream);
    // One line ending at LF, at most kMaxLine bytes, appended to `line` with its end.
    // The length without CR LF, or -1 on a failed read or an over-long line.
    static int readLine(CStream& stream, CString& line);

    const char* body() const { return m_raw.text(); }
    unsigned int bodyLength() const { return m_raw.m_nLength; }

    UHTTPHeaders m_headers;
    UHTTPHeaderBuffer m_raw;

private:
    int fail(const char* text);
    int readExactly(CStream& stream, long count);
    void readToEnd(CStream& stream);
};
