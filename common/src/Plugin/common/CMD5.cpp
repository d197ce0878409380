/*
 * MD5 over a stream of bytes. Init sets the chaining values, and Update buffers a partial block in
 * m_buffer while passing whole blocks to Transform. Final pads the message, appends the bit
 * length, writes the 16-byte digest and wipes all state. m_count holds the byte count as a 64-bit
 * value split into low and high words. Calculate runs the three in order; after Final the object
 * needs Init again before any further Update.
 */
#include "CMD5.h"

#include <climits>
#include <cstring>

namespace
{

// Initial chaining values, RFC 1321 section 3.3.
constexpr uint32_t kMD5InitA = 0x67452301;
constexpr uint32_t kMD5InitB = 0xefcdab89;
constexpr uint32_t kMD5InitC = 0x98badcfe;
constexpr uint32_t kMD5InitD = 0x10325476;

// Bytes of the final block taken by the 64-bit bit count.
constexpr unsigned kMD5LengthField = 8;

inline uint32_t rotl(uint32_t x, int n)
{
    // Every call here passes a shift between 4 and 23, so neither shift reaches 32.
    return (x << n) | (x >> (32 - n));
}

// Reads little-endian, which MD5 requires, whatever the host's byte order.
inline uint32_t loadLE32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void storeLE32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// The four auxiliary functions of RFC 1321 section 3.4, F and G in their equivalent forms
// with one operation less.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// One step adds the round function, a message word and a constant into a, rotates a, then adds b;
// the callers rotate which variable plays a.
#define MD5_STEP(f, a, b, c, d, x, s, t) \
    a += f(b, c, d) + (x) + uint32_t(t);  \
    a = rotl(a, s) + b;

} // namespace

CMD5::CMD5()
{
    Init();
}

CMD5::~CMD5()
{
}

void CMD5::Init()
{
    m_state[0] = kMD5InitA;
    m_state[1] = kMD5InitB;
    m_state[2] = kMD5InitC;
    m_state[3] = kMD5InitD;
    m_count[0] = 0;
    m_count[1] = 0;
    memset(m_buffer, 0, sizeof(m_buffer));
}

int CMD5::GetSize()
{
    // Answers the digest size in bits: 16 bytes give 128.
    return DIGEST_LENGTH * 8;
}

void CMD5::Calculate(unsigned char* digest, const char* data, unsigned length)
{
    Init();
    Update(data, length);
    Final(digest);
}

void CMD5::Update(const char* data, unsigned length)
{
    // Null data, a zero length or a length above INT_MAX is ignored, and the count stays
    // unchanged.
    if (data == nullptr || length == 0 || length > unsigned(INT_MAX))
        return;

    const unsigned char* input = reinterpret_cast<const unsigned char*>(data);
    // The bytes already buffered are the byte count modulo 64, read before the count grows.
    const unsigned used = m_count[0] % BLOCK_LENGTH;

    const uint32_t low = m_count[0] + length;
    // A wrap of the low word carries into the high word. Example: low 0xFFFFFFF0 plus 0x20 gives
    // 0x10, and m_count[1] goes up by one.
    if (low < m_count[0])
        ++m_count[1];
    m_count[0] = low;

    size_t remaining = length;
    if (used != 0)
    {
        // The partial block is filled first; input too short to complete it just stays buffered.
        // Example: with 60 bytes held, 10 new bytes give 4 to complete the block and leave 6.
        const unsigned room = BLOCK_LENGTH - used;
        if (remaining < room)
        {
            memcpy(m_buffer + used, input, remaining);
            return;
        }
        memcpy(m_buffer + used, input, room);
        Transform(m_buffer, 1);
        input += room;
        remaining -= room;
    }

    // Whole blocks are hashed straight from the input without copying; only the final partial
    // block is kept for the next call.
    const size_t blocks = remaining / BLOCK_LENGTH;
    if (blocks != 0)
    {
        Transform(input, blocks);
        input += blocks * BLOCK_LENGTH;
        remaining -= blocks * BLOCK_LENGTH;
    }
    if (remaining != 0)
        memcpy(m_buffer, input, remaining);
}

void CMD5::Final(unsigned char* digest)
{
    unsigned char lengthField[kMD5LengthField];
    // The bit count is the byte count times 8 across both words, so the top 3 bits of the low word
    // move into the high word.
    const uint32_t bitsLow = m_count[0] << 3;
    const uint32_t bitsHigh = (m_count[1] << 3) | (m_count[0] >> 29);
    storeLE32(lengthField, bitsLow);
    storeLE32(lengthField + 4, bitsHigh);

    // One 0x80 byte, then zeros up to 8 bytes short of a block end (RFC 1321 section 3.1).
    unsigned used = m_count[0] % BLOCK_LENGTH;
    m_buffer[used++] = 0x80;
    // When the 0x80 byte leaves fewer than 8 bytes for the length, this block is zero-filled and
    // hashed, and the length goes in an extra block. Example: 56 bytes held makes used 57, so two
    // blocks are needed; 55 held makes used 56, so one block is enough.
    if (used > BLOCK_LENGTH - kMD5LengthField)
    {
        memset(m_buffer + used, 0, BLOCK_LENGTH - used);
        Transform(m_buffer, 1);
        used = 0;
    }
    memset(m_buffer + used, 0, BLOCK_LENGTH - kMD5LengthField - used);
    memcpy(m_buffer + BLOCK_LENGTH - kMD5LengthField, lengthField, kMD5LengthField);
    Transform(m_buffer, 1);

    // The digest is a, b, c, d, each written little-endian.
    for (int i = 0; i < 4; ++i)
        storeLE32(digest + 4 * i, m_state[i]);

    // Leave nothing of the message behind in the object.
    memset(m_state, 0, sizeof(m_state));
    memset(m_count, 0, sizeof(m_count));
    memset(m_buffer, 0, sizeof(m_buffer));
}

// The block function of RFC 1321 section 3.4 over count consecutive 64-byte blocks.
void CMD5::Transform(const unsigned char* blocks, size_t count)
{
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];

    // The chaining values stay in locals across all count blocks and are stored back once at the
    // end.
    for (; count != 0; --count, blocks += BLOCK_LENGTH)
    {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = loadLE32(blocks + 4 * i);

        // Keeps this block's starting values, which are added back after the 64 steps.
        const uint32_t aa = a, bb = b, cc = c, dd = d;

        MD5_STEP(F, a, b, c, d, x[0], 7, 0xd76aa478)
        MD5_STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756)
        MD5_STEP(F, c, d, a, b, x[2], 17, 0x242070db)
        MD5_STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee)
        MD5_STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf)
        MD5_STEP(F, d, a, b, c, x[5], 12, 0x4787c62a)
        MD5_STEP(F, c, d, a, b, x[6], 17, 0xa8304613)
        MD5_STEP(F, b, c, d, a, x[7], 22, 0xfd469501)
        MD5_STEP(F, a, b, c, d, x[8], 7, 0x698098d8)
        MD5_STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af)
        MD5_STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1)
        MD5_STEP(F, b, c, d, a, x[11], 22, 0x895cd7be)
        MD5_STEP(F, a, b, c, d, x[12], 7, 0x6b901122)
        MD5_STEP(F, d, a, b, c, x[13], 12, 0xfd987193)
        MD5_STEP(F, c, d, a, b, x[14], 17, 0xa679438e)
        MD5_STEP(F, b, c, d, a, x[15], 22, 0x49b40821)

        MD5_STEP(G, a, b, c, d, x[1], 5, 0xf61e2562)
        MD5_STEP(G, d, a, b, c, x[6], 9, 0xc040b340)
        MD5_STEP(G, c, d, a, b, x[11], 14, 0x265e5a51)
        MD5_STEP(G, b, c, d, a, x[0], 20, 0xe9b6c7aa)
        MD5_STEP(G, a, b, c, d, x[5], 5, 0xd62f105d)
        MD5_STEP(G, d, a, b, c, x[10], 9, 0x02441453)
        MD5_STEP(G, c, d, a, b, x[15], 14, 0xd8a1e681)
        MD5_STEP(G, b, c, d, a, x[4], 20, 0xe7d3fbc8)
        MD5_STEP(G, a, b, c, d, x[9], 5, 0x21e1cde6)
        MD5_STEP(G, d, a, b, c, x[14], 9, 0xc33707d6)
        MD5_STEP(G, c, d, a, b, x[3], 14, 0xf4d50d87)
        MD5_STEP(G, b, c, d, a, x[8], 20, 0x455a14ed)
        MD5_STEP(G, a, b, c, d, x[13], 5, 0xa9e3e905)
        MD5_STEP(G, d, a, b, c, x[2], 9, 0xfcefa3f8)
        MD5_STEP(G, c, d, a, b, x[7], 14, 0x676f02d9)
        MD5_STEP(G, b, c, d, a, x[12], 20, 0x8d2a4c8a)

        MD5_STEP(H, a, b, c, d, x[5], 4, 0xfffa3942)
        MD5_STEP(H, d, a, b, c, x[8], 11, 0x8771f681)
        MD5_STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122)
        MD5_STEP(H, b, c, d, a, x[14], 23, 0xfde5380c)
        MD5_STEP(H, a, b, c, d, x[1], 4, 0xa4beea44)
        MD5_STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9)
        MD5_STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60)
        MD5_STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70)
        MD5_STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6)
        MD5_STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa)
        MD5_STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085)
        MD5_STEP(H, b, c, d, a, x[6], 23, 0x04881d05)
        MD5_STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039)
        MD5_STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5)
        MD5_STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8)
        MD5_STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665)

        MD5_STEP(I, a, b, c, d, x[0], 6, 0xf4292244)
        MD5_STEP(I, d, a, b, c, x[7], 10, 0x432aff97)
        MD5_STEP(I, c, d, a, b, x[14], 15, 0xab9423a7)
        MD5_STEP(I, b, c, d, a, x[5], 21, 0xfc93a039)
        MD5_STEP(I, a, b, c, d, x[12], 6, 0x655b59c3)
        MD5_STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92)
        MD5_STEP(I, c, d, a, b, x[10], 15, 0xffeff47d)
        MD5_STEP(I, b, c, d, a, x[1], 21, 0x85845dd1)
        MD5_STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f)
        MD5_STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0)
        MD5_STEP(I, c, d, a, b, x[6], 15, 0xa3014314)
        MD5_STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1)
        MD5_STEP(I, a, b, c, d, x[4], 6, 0xf7537e82)
        MD5_STEP(I, d, a, b, c, x[11], 10, 0xbd3af235)
        MD5_STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb)
        MD5_STEP(I, b, c, d, a, x[9], 21, 0xeb86d391)

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }

    // The state now holds the result of every block so far, which the next Update or Final
    // continues from.
    m_state[0] = a;
    m_state[1] = b;
    m_state[2] = c;
    m_state[3] = d;
}
