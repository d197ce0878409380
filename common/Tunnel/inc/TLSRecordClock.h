// Where the stream of TLS records from a peer stands, and since when the record under way
// began. A record is a 5-byte header (type, version, 16-bit length) and that many bytes
// (RFC 8446 section 5.1, RFC 5246 section 6.2). Fed with the bytes as the transport gives
// them, cut anywhere. Not synchronised: the TLS channel's one thread feeds and asks it.
#pragma once

#include <cstddef>

class TLSRecordClock
{
public:
    // Forgets the stream (a new connection).
    void reset()
    {
        m_headerHave = 0;
        m_bodyLeft = 0;
    }
    // The next `count` bytes of the stream, given at `nowMs`.
    void feed(const char* bytes, size_t count, unsigned long long nowMs)
    {
        for (size_t at = 0; at < count;) {
            if (!inRecord())
                m_begunMs = nowMs;
            if (m_headerHave < kHeaderSize) {
                m_header[m_headerHave++] = static_cast<unsigned char>(bytes[at++]);
                if (m_headerHave == kHeaderSize) {
                    m_bodyLeft = static_cast<size_t>(m_header[3]) << 8 | m_header[4];
                    if (m_bodyLeft == 0)
                        m_headerHave = 0;
                }
                continue;
            }
            const size_t taken = count - at < m_bodyLeft ? count - at : m_bodyLeft;
            at += taken;
            m_bodyLeft -= taken;
            if (m_bodyLeft == 0)
                m_headerHave = 0;
        }
    }
    // A record has begun and not ended.
    bool inRecord() const { return m_headerHave != 0; }
    // When the record under way got its first byte.
    unsigned long long begunMs() const { return m_begunMs; }

private:
    static constexpr size_t kHeaderSize = 5;
    unsigned char m_header[kHeaderSize] = {};
    size_t m_headerHave = 0;
    size_t m_bodyLeft = 0;
    unsigned long long m_begunMs = 0;
};
