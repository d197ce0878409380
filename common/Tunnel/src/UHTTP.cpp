/*
 * Sends one HTTP request over an IUChannel, reads the response header byte by byte and then reads
 * the body into an AutoMemory buffer. A single monotonic deadline covers the whole exchange. It is
 * checked in every wait loop and also given to the transport through IOControl, and DeadlineScope
 * clears it however makeRequest returns. Failures are thrown with UTHROW and turned into return
 * codes by UGuard or UCatchCurrent. makeRequest runs the steps in order: open, write, readHeader,
 * readBody, close.
 */
#include "UHTTP.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ChannelControl.h"
#include "IUErrorLog.h"
#include "UCatch.h"
#include "UException.h"
#include "UFormatter.h"
#include "m_strings.h"
#include "mac/m_sync.h"

namespace {

constexpr unsigned int kHeaderChunk = 2000;
constexpr int kBodyChunk = 1000;
constexpr unsigned int kBodyGrowth = 10000;
// This is also what a Content-Length of -1 becomes when cast to unsigned, so an unparseable length
// reads until the stream ends.
constexpr unsigned int kReadUntilEnd = 0xFFFFFFFFu;
constexpr unsigned int kEmptyReadPauseMs = 10;

// Clears the transport's deadline however makeRequest ends.
struct DeadlineScope
{
    IUChannel* transport;
    ~DeadlineScope() { transport->IOControl(CHANNEL_IOCTL_SET_DEADLINE, 0, 0); }
};

// The deadline is an absolute SMonotonicMs value, compared before each wait.
void throwIfPast(unsigned long long deadline)
{
    if (SMonotonicMs() >= deadline)
        UTHROW("UHTTP::makeRequest()", "EXCEPTION - %s", "response deadline passed");
}

}  // namespace

UHTTP::UHTTP(IUChannel* transport)
    : m_iTransport(transport), m_nBodyLength(0), m_nRequestDeadlineMs(kRequestDeadlineMs)
{
}

UHTTP::~UHTTP()
{
    m_iTransport = nullptr;
}

int UHTTP::waitForData()
{
    return m_iTransport->isAvailable(kPollMs);
}

// Resets m_nBodyLength before anything else, so an early failure reports an empty body.
int UHTTP::makeRequest(const char* request, AutoMemory& body, UHTTPHeaders& headers)
{
    m_nBodyLength = 0;
    if (m_iTransport == nullptr) {
        return UGuard(UCATCH_SITE("UHTTP::makeRequest() - EXCEPTION", "makeRequest"), nullptr,
                      [] { UTHROW("UHTTP::makeRequest()", "EXCEPTION - %s", "m_iTransport is NULL"); });
    }
    const unsigned long long deadline = SMonotonicMs() + m_nRequestDeadlineMs;
    m_iTransport->IOControl(CHANNEL_IOCTL_SET_DEADLINE, static_cast<intptr_t>(deadline), 0);
    DeadlineScope clearDeadline{m_iTransport};

    int result = 0;
    try {
        // The request is sent unchanged: a caller's text must not be able to add lines.
        if (!SIsWellFormedHTTPRequestHead(request))
            UTHROW("UHTTP::makeRequest()", "EXCEPTION - %s", "request refused: control characters in its head");
        if (m_iTransport->Open() != 0)
            UTHROW("UHTTP::makeRequest()", "EXCEPTION - %s", "error m_iTransport->Open()");
        const int length = static_cast<int>(std::strlen(request));
        if (m_iTransport->Write(request, 0, length) != length)
            UTHROW("UHTTP::makeRequest()", "EXCEPTION - %s", "send request error");
        result = readHeader(headers, deadline);
    } catch (...) {
        // A negative code returns at once, without reading the body or closing the transport. Any
        // other code from the catch still lets the body be read.
        result = UCatchCurrent(UCATCH_SITE("UHTTP::makeRequest() - EXCEPTION", "makeRequest"), nullptr);
        if (result < 0)
            return result;
    }
    const int bodyResult = readBody(body, headers, deadline);
    // A body error replaces the header step's result.
    if (bodyResult != 0)
        result = bodyResult;
    m_iTransport->Close();
    return result;
}

// Reads one byte per call so no body byte is taken from the transport. The wait is limited both by
// kHeaderWaitMs from the start and by the overall deadline.
int UHTTP::readHeader(UHTTPHeaders& headers, unsigned long long deadline)
{
    std::string text;
    text.reserve(kHeaderChunk);
    const unsigned long long start = SMonotonicMs();
    bool statusLineRead = false;
    for (;;) {
        throwIfPast(deadline);
        if (waitForData() == 0) {
            if (SMonotonicMs() - start > kHeaderWaitMs)
                UTHROW("UHTTP::makeRequest()", "EXCEPTION - %s", "response wait timeout");
            continue;
        }
        char byte = 0;
        const int n = m_iTransport->Read(&byte, 1);
        if (n < 0) {
            // A server that closes after its status line sent a complete, bodiless answer.
            if (statusLineRead)
                break;
            UTHROW("UHTTP::makeRequest()", "EXCEPTION - %s", "m_iTransport->Read() error");
        }
        if (n == 0)
            continue;
        text.push_back(byte);
        if (byte == '\n')
            statusLineRead = true;
        const size_t size = text.size();
        // For example, "OK\r\n\r\n" ends with '\n', '\r', '\n', so it matches. The popped line
        // feed leaves the text ending in "\r\n\r".
        if (size >= 3 && text[size - 1] == '\n' && text[size - 3] == '\n') {
            text.pop_back();  // the last line feed ends the text
            break;
        }
        // The header length is checked after each byte, so the text never grows much beyond
        // kHeaderLimit.
        if (size > kHeaderLimit)
            UTHROW("UHTTP::makeRequest()", "EXCEPTION - %s", "header length exceeded maximum allowed value. Abort.");
    }
    UHTTPHeaderBuffer raw(text.c_str());
    if (!parseHeader(raw, headers))
        UTHROW("UHTTP::makeRequest()", "EXCEPTION - %s", "Could not parse HTTP header");
    ULOG_DETAIL("UHTTP::makeRequest()", formatMessage("%1, %2", "server HTTP code", headers.m_nStatusCode));
    return 0;
}

// A Content-Length of "0" skips the loop and leaves an empty, zero-terminated body. A missing
// header reads until the transport reports an end.
int UHTTP::readBody(AutoMemory& body, const UHTTPHeaders& headers, unsigned long long deadline)
{
    unsigned int wanted = kReadUntilEnd;
    CString lengthText;
    if (headers.getHeader("Content-Length", lengthText) != 0 && !lengthText.IsEmpty())
        wanted = static_cast<unsigned int>(toInt(lengthText, -1));
    ULOG_DETAIL("UHTTP::makeRequest()", formatMessage("%1, %2", "bytes to read", wanted));

    int result = 0;
    unsigned int total = 0;
    try {
        bool ended = false;
        char chunk[kBodyChunk + 1];
        while (total < wanted) {
            // Each chunk has its own kBodyChunkWaitMs limit, restarted after an empty read.
            unsigned long long chunkStart = SMonotonicMs();
            for (;;) {
                throwIfPast(deadline);
                if (waitForData() != 0)
                    break;
                if (SMonotonicMs() - chunkStart > kBodyChunkWaitMs)
                    UTHROW("UHTTP::makeRequest()", "EXCEPTION - %s", "response body wait timeout");
            }
            // A read never asks for more than the bytes still owed.
            const int n = m_iTransport->Read(chunk, static_cast<int>(std::min<unsigned int>(kBodyChunk, wanted - total)));
            if (n < 0) {
                ended = true;
                break;
            }
            if (n == 0) {
                SSleep(kEmptyReadPauseMs);
                continue;
            }
            if (total + static_cast<unsigned int>(n) > kBodyLimit)
                UTHROW("UHTTP::makeRequest()", "EXCEPTION - %s",
                       "response length exceeded maximum allowed value. Abort.");
            // The buffer grows until it is strictly larger than the data, keeping one byte for the
            // terminator. For example, with size 0 and 1000 bytes, it expands once to 10000.
            while (total + static_cast<unsigned int>(n) >= body.m_nSize)
                body.expand(kBodyGrowth);
            std::memcpy(static_cast<char*>(body.m_pBuffer) + total, chunk, static_cast<size_t>(n));
            total += static_cast<unsigned int>(n);
        }
        // Without a Content-Length, an ended stream is the normal end of the body.
        if (ended && wanted != kReadUntilEnd && total < wanted)
            UTHROW("UHTTP::makeRequest()", "EXCEPTION - %s", "response body shorter than its Content-Length");
    } catch (...) {
        const int code = UCatchCurrent(UCATCH_SITE("UHTTP::makeRequest() - EXCEPTION 2", "makeRequest"), nullptr);
        if (code != 0)
            result = code;
    }
    // Even after a failure, the body is zero-terminated and its length recorded, so the caller can
    // read what arrived.
    if (body.m_nSize <= total)
        body.expand(total + 1 - body.m_nSize);
    static_cast<char*>(body.m_pBuffer)[total] = '\0';
    m_nBodyLength = total;
    return result;
}
