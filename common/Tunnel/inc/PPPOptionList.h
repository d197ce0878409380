// The option list of a PPP Configure packet (RFC 1661 section 6): options one after another,
// each a type byte, a length byte that counts the type and length bytes, then the value bytes.
//
// Every reader of such lists walks them here, so that the side that negotiates and the layers
// that learn a negotiated value from the frames passing by read a list alike. That includes
// the rule for a type the list names twice: such a list gives that type no value. The
// negotiation answers a Configure-Request repeating an option with a Configure-Reject of the
// repeat, so that no Configure-Ack it sends carries two values; a layer that finds a repeated
// option in an acknowledged list takes the option's value as unknown.
#pragma once

#include <bitset>
#include <cstddef>

/// The option types a list named so far.
using PPPOptionTypes = std::bitset<256>;

/// Calls each(type, length, value) for the options of `options` in turn (`length` counts the
/// type and length bytes; `value` points at length - 2 bytes). False at the first malformed
/// option (fewer than 2 bytes left, or a length byte below 2 or past the end), after the
/// options before it were handed over.
template <class Each>
bool WalkPPPOptions(const unsigned char* options, size_t length, Each each)
{
    size_t at = 0;
    while (at < length) {
        const size_t left = length - at;
        if (left < 2)
            return false;
        const size_t optionLength = options[at + 1];
        if (optionLength < 2 || optionLength > left)
            return false;
        each(options[at], static_cast<unsigned>(optionLength), options + at + 2);
        at += optionLength;
    }
    return true;
}

/// The value of the one option of `type` in a well-formed list whose length is
/// `optionLength`; null when the list is malformed, names the type twice or not at all, or
/// the option has another length.
inline const unsigned char* FindSinglePPPOption(const unsigned char* options, size_t length, unsigned type,
                                                unsigned optionLength)
{
    const unsigned char* found = nullptr;
    unsigned seen = 0;
    const bool wellFormed = WalkPPPOptions(options, length, [&](unsigned t, unsigned l, const unsigned char* value) {
        if (t != type)
            return;
        ++seen;
        found = l == optionLength ? value : nullptr;
    });
    return wellFormed && seen == 1 ? found : nullptr;
}
