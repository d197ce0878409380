// The HTTP answer readers on arbitrary bytes: UHTTP through a scripted channel (the first
// byte sets the read size, so answers arrive cut anywhere), the header parser and
// UHTTPRespond on the same bytes. Checks the invariants every answer must keep.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AutoMemory.h"
#include "EventHandlerImplBase.h"
#include "IUErrorLog.h"
#include "UHTTP.h"
#include "support/ScriptedChannel.h"

namespace {

class TextStream : public CStream
{
public:
    explicit TextStream(const std::string& text) : m_text(text) {}
    int receive(long count, void* buffer) override
    {
        const size_t n = std::min(static_cast<size_t>(count), m_text.size() - m_used);
        std::memcpy(buffer, m_text.data() + m_used, n);
        m_used += n;
        return static_cast<int>(n);
    }
    int send(long, const void*) override { return -1; }

private:
    const std::string& m_text;
    size_t m_used = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    g_pErrorLog = nullptr;  // no log files from fuzzing
    const size_t piece = 1 + data[0] % 64;
    const std::string answer(reinterpret_cast<const char*>(data) + 1, size - 1);

    ScriptedChannel peer;
    peer.script(ScriptedChannel::cut(answer, piece));
    UHTTP http(&peer);
    AutoMemory body;
    UHTTPHeaders headers;
    const int result = http.makeRequest("GET / HTTP/1.0\r\n\r\n", body, headers);
    if (result != 0 && result != -1)
        std::abort();
    if (http.getBodyLength() > UHTTP::kBodyLimit || http.getBodyLength() > answer.size())
        std::abort();
    if (body.m_pBuffer != nullptr && static_cast<const char*>(body.m_pBuffer)[http.getBodyLength()] != '\0')
        std::abort();
    // The body is the answer's bytes right after the end of the header, byte for byte.
    if (http.getBodyLength() != 0) {
        size_t end = 2;
        while (end < answer.size() && !(answer[end] == '\n' && answer[end - 2] == '\n'))
            ++end;
        if (end >= answer.size() || std::memcmp(body.m_pBuffer, answer.data() + end + 1, http.getBodyLength()) != 0)
            std::abort();
    }

    UHTTPHeaderBuffer raw(answer.c_str());
    UHTTPHeaders parsed;
    if (parseHeader(raw, parsed) != (raw.m_nLength != 0 && std::strchr(raw.text(), '\n') != nullptr))
        std::abort();

    TextStream stream(answer);
    UHTTPRespond respond;
    const int read = respond.read(stream);
    if (read != 0 && read != -1)
        std::abort();
    if (respond.bodyLength() > answer.size())
        std::abort();
    return 0;
}
