// The Trelk frame and its conversion to and from HDLC-like framing (RFC 1662).
//
// Trelk frame (big-endian): A7 00 <payload length L, 16 bits> <payload: one PPP frame as it
// stands between the flags of HDLC framing, unstuffed, without the check sequence>.
//
// HDLC framing here: 0x7E flags, 0x7D escapes the next byte (XOR 0x20), FCS-16 over the
// frame content sent complemented, low byte first. On output 0x7D and 0x7E are always
// escaped, every byte below 0x20 when the frame is LCP (protocol 0xC021), and otherwise the
// control bytes the peer's async control-character map names (RFC 1662 7.1), check sequence
// included.
//
// Free functions over caller buffers: one pass, no allocation, no state of their own; safe
// from any thread. Buffers hold raw bytes; counts are signed, negative results are failures.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trelkframe {

constexpr unsigned char kMagic = 0xA7;      ///< first byte of every Trelk frame
constexpr int kHeaderSize = 4;              ///< magic, zero byte, 16-bit payload length
constexpr int kCheckMaxPayload = 5000;      ///< longest payload CheckTrelkFrame accepts
constexpr unsigned char kFlag = 0x7E;       ///< HDLC frame delimiter
constexpr unsigned char kEscape = 0x7D;     ///< HDLC control escape
constexpr unsigned char kEscapeXor = 0x20;  ///< what an escaped byte is XORed with
constexpr int kMinHDLCFrame = 4;            ///< fewer bytes between flags is noise (FCS-16)

/// The payload length the frame header at `header` announces.
inline unsigned readPayloadLength(const unsigned char* header)
{
    return (static_cast<unsigned>(header[2]) << 8) | header[3];
}

/// Writes at `out` (kHeaderSize bytes) the header of a frame carrying `payloadLength` bytes
/// (at most 0xFFFF; a peer takes no more than kCheckMaxPayload).
inline void writeHeader(unsigned char* out, unsigned payloadLength)
{
    out[0] = kMagic;
    out[1] = 0;
    out[2] = static_cast<unsigned char>(payloadLength >> 8);
    out[3] = static_cast<unsigned char>(payloadLength);
}

}  // namespace trelkframe

/// Results of CheckTrelkFrame.
constexpr int TRELK_FRAME_NEED_MORE = -1;   ///< fewer bytes than the frame needs
constexpr int TRELK_FRAME_BAD_MAGIC = -2;   ///< first byte is not 0xA7
constexpr int TRELK_FRAME_BAD_ZERO = -3;    ///< second byte is not 0
constexpr int TRELK_FRAME_TOO_LONG = -4;    ///< payload length above 5000
constexpr int TRELK_FRAME_NO_ROOM = -5;     ///< output smaller than the frame

/// Results of HDLCToTrelk.
constexpr int HDLC_NO_FRAME = -4;           ///< no complete HDLC frame in the input
constexpr int HDLC_NO_ROOM = -5;            ///< the frame does not fit in the output

/// Results of TrelkToHDLC.
constexpr int HDLC_ENCODE_INVALID = -1;     ///< not a Trelk frame (magic or length wrong)
constexpr int HDLC_ENCODE_NO_ROOM = -2;     ///< output below twice the frame length

/// Async control-character maps: bit b set asks for byte b (below 0x20) to be escaped.
constexpr uint32_t HDLC_ACCM_NONE = 0;
constexpr uint32_t HDLC_ACCM_ALL = 0xFFFFFFFF;  ///< RFC 1662's default, until a map is agreed

/// FCS-16 of RFC 1662: start value, and the value over a frame plus its sent check sequence.
constexpr uint16_t PPP_FCS16_INIT = 0xFFFF;
constexpr uint16_t PPP_FCS16_GOOD = 0xF0B8;

/// Continues the FCS-16 `fcs` over `length` bytes (sixteen bytes per step).
uint16_t PppFcs16(uint16_t fcs, const void* data, size_t length);

/// Validates the Trelk frame at the start of `input` and copies it, header included, to
/// `output`. Answers the frame size or a TRELK_FRAME_* result (tested in that order, so a
/// short input always answers NEED_MORE first).
int CheckTrelkFrame(const char* input, int inputLength, char* output, int outputCapacity);

/// Decodes the first complete HDLC frame of `input` into a Trelk frame in `output`. Leading
/// and doubled flags are skipped, and so are runts (fewer than 4 bytes between flags); the
/// check sequence is dropped, not verified. Answers the Trelk frame size and sets `consumed`
/// to the input used up to and including the closing flag, or HDLC_NO_FRAME / HDLC_NO_ROOM
/// with `consumed` untouched. A payload of L bytes needs an output of L + 6 bytes. After a
/// failure the output holds A7 00 and scratch.
int HDLCToTrelk(const char* input, int inputCount, char* output, int outputCapacity, unsigned* consumed);

/// Encodes a Trelk frame as one flag-delimited HDLC frame with its check sequence, escaping
/// the control bytes `accm` names (LCP frames: all of them). The output must hold twice the
/// frame length (every byte escaped). Answers the bytes written or an HDLC_ENCODE_* result.
int TrelkToHDLC(const char* frame, int frameLength, char* output, int outputCapacity,
                uint32_t accm = HDLC_ACCM_NONE);

/// Building blocks of the streaming converters.
/// Unescapes HDLC bytes into `output` until a flag is next (not consumed), the input ends, or
/// `room` is used up by data. `escaped` carries a pending escape in and out. Answers the input
/// bytes consumed; `written` receives the output bytes.
size_t HDLCUnescapeRun(const char* input, size_t count, char* output, size_t room, size_t* written, bool* escaped);
/// Escapes `count` bytes into `output`, which must hold 2 * count bytes: 0x7D and 0x7E, and
/// the control bytes `accm` names. Answers the bytes written.
size_t HDLCEscapeRun(const char* input, size_t count, char* output, uint32_t accm);
