// CString::Format against snprintf on the same format and arguments. The input drives, per
// argument slot, the conversion, flags, width and precision (literal digits or "*") and the
// value; literal text goes between the slots. The texts must be equal.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "String.h"

namespace {

// Hands out the fuzz input one byte at a time from the front; every later choice and value is
// drawn in call order from the same stream.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    // Past the end it yields 0 instead of failing, so even an empty input builds a complete format
    // and argument list.
    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    template <class T>
    T value()
    {
        T v{};
        unsigned char raw[sizeof(T)] = {};
        for (unsigned char& c : raw)
            c = byte();
        // The bytes are copied in machine order, so the same input can give different values on
        // hosts of different byte order.
        memcpy(&v, raw, sizeof(T));
        return v;
    }
    std::string text(size_t maxLength)
    {
        std::string s;
        const size_t n = byte() % (maxLength + 1);
        for (size_t i = 0; i < n; ++i) {
            const char c = static_cast<char>(byte());
            // A NUL would cut the format or the %s argument short, so it becomes 'z'. Example:
            // maxLength 6 and a length byte of 20 give 20 % 7 = 6 characters.
            s += c == '\0' ? 'z' : c;
        }
        return s;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    // Index of the next unread byte. It only advances while below m_size, so it never passes the
    // end.
    size_t m_pos = 0;
};

// The order here is the order in which each slot's width, precision and value are passed to
// snprintf and Format.
enum Slot { kInt, kText, kDouble, kLongLong, kSize, kLongDouble, kWide, kPointer, kSlots };

// Each row holds only conversions that read the slot's argument type, so any index choice & 7
// matches what is passed.
const char* const kConversions[kSlots][8] = {
    {"d", "i", "o", "u", "x", "X", "c", "hhd"},
    {"s", "s", "s", "s", "s", "s", "s", "s"},
    {"e", "E", "f", "F", "g", "G", "a", "lf"},
    {"lld", "lli", "llu", "llx", "qd", "qu", "llo", "jd"},
    {"zu", "zx", "zd", "zo", "zX", "zi", "zu", "zx"},
    {"Lf", "Le", "Lg", "La", "LE", "LG", "LF", "LA"},
    {"ls", "ls", "ls", "ls", "ls", "ls", "ls", "ls"},
    {"p", "p", "p", "p", "p", "p", "p", "p"},
};

// Doubling '%' keeps literal text from ever starting a conversion of its own.
void AppendLiteral(std::string& format, const std::string& text)
{
    for (char c : text) {
        format += c;
        if (c == '%')
            format += '%';
    }
}

// Appends one conversion for a slot. The width and precision arguments of the slot are always
// passed; without "*" they are consumed by "%.0d" with the value 0, which prints nothing.
void AppendSlot(Reader& in, Slot slot, std::string& format, int& width, int& precision)
{
    AppendLiteral(format, in.text(6));
    const uint8_t choice = in.byte();
    // Bit 0x80 selects "*"; otherwise 0x40 adds a literal width and 0x20 a literal precision. The
    // low three bits pick the conversion.
    const bool star = choice & 0x80;
    if (star) {
        // A byte of 0xFB is -5 as int8_t, giving width -10, which printf reads as the '-' flag
        // with width 10.
        width = static_cast<int8_t>(in.byte()) * 2;
        precision = static_cast<int8_t>(in.byte()) * 2;  // negative: as if none
    } else {
        width = 0;
        precision = 0;
        format += "%.0d%.0d";
    }
    format += '%';
    const uint8_t flags = in.byte();
    static const char kFlags[] = "-+ #0";
    // Flag bit f adds kFlags[f]. Example: 0x05 adds "- ".
    for (int f = 0; f < 5; ++f)
        if (flags & (1 << f))
            format += kFlags[f];
    if (star) {
        format += "*.*";
    } else {
        if (choice & 0x40)
            format += std::to_string(in.byte() * 3);
        if (choice & 0x20)
            format += "." + std::to_string(in.byte() * 2);
    }
    format += kConversions[slot][choice & 7];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    Reader in(data, size);
    std::string format;
    int w[kSlots];
    int p[kSlots];
    for (int s = 0; s < kSlots; ++s)
        AppendSlot(in, static_cast<Slot>(s), format, w[s], p[s]);
    AppendLiteral(format, in.text(8));

    const int intValue = in.value<int>();
    const std::string text = in.text(40);
    // The low bit of this byte decides whether %s gets the text or a null pointer.
    const char* textValue = (in.byte() & 1) ? text.c_str() : nullptr;
    const double doubleValue = in.value<double>();
    const long long longLongValue = in.value<long long>();
    const size_t sizeValue = in.value<size_t>();
    const long double longDoubleValue = in.value<double>();
    std::wstring wide;
    for (char c : in.text(12))
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    const wchar_t* wideValue = wide.c_str();
    void* pointerValue = reinterpret_cast<void*>(in.value<uintptr_t>());


    const char* fmt = format.c_str();
    // With a null buffer and size 0, snprintf only returns the length the full text needs.
    const int needed = snprintf(nullptr, 0, fmt, w[0], p[0], intValue, w[1], p[1], textValue, w[2],
                                p[2], doubleValue, w[3], p[3], longLongValue, w[4], p[4], sizeValue,
                                w[5], p[5], longDoubleValue, w[6], p[6], wideValue, w[7], p[7],
                                pointerValue);
    std::string expected;
    // A zero or negative result leaves expected empty.
    if (needed > 0) {
        std::string buffer(static_cast<size_t>(needed), '\0');
        // The size includes one more byte for the terminating NUL that std::string keeps past its
        // size.
        snprintf(&buffer[0], buffer.size() + 1, fmt, w[0], p[0], intValue, w[1], p[1], textValue,
                 w[2], p[2], doubleValue, w[3], p[3], longLongValue, w[4], p[4], sizeValue, w[5],
                 p[5], longDoubleValue, w[6], p[6], wideValue, w[7], p[7], pointerValue);
        expected.assign(buffer.c_str());  // the text ends at the first NUL, as in CString
    }

    CString fresh;
    CString roomy;
    // Leaves an empty string that has already asked for a 256-character buffer, so Format writes
    // into existing storage.
    roomy.GetBuffer(256);
    roomy.ReleaseBuffer(0);
    CString shared("previous");
    // holder shares its text with shared. The check at the end confirms that formatting into
    // shared left holder unchanged.
    const CString holder(shared);
    CString* targets[] = {&fresh, &roomy, &shared};
    for (CString* target : targets) {
        target->Format(fmt, w[0], p[0], intValue, w[1], p[1], textValue, w[2], p[2], doubleValue,
                       w[3], p[3], longLongValue, w[4], p[4], sizeValue, w[5], p[5],
                       longDoubleValue, w[6], p[6], wideValue, w[7], p[7], pointerValue);
        // Checking GetLength as well catches a stored length that disagrees with the text up to
        // its first NUL.
        if (expected != static_cast<const char*>(*target) ||
            target->GetLength() != static_cast<int>(expected.size())) {
            fprintf(stderr, "format \"%s\"\nsnprintf: \"%s\"\nFormat:   \"%s\"\n", fmt,
                    expected.c_str(), static_cast<const char*>(*target));
            abort();
        }
    }
    if (strcmp(holder, "previous") != 0)
        abort();
    return 0;
}
