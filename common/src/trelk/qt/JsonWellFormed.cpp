/*
 * Checks, by recursive descent over the text, whether it holds exactly one JSON object or array
 * with only whitespace around it. JsonGrammar keeps a position into the borrowed string. Document
 * starts it, and Value dispatches on the first character to the object, array, string, literal and
 * number readers. Each reader either moves the position past what it accepted or returns false.
 * Nesting of objects and arrays is bounded by kJsonMaxDepth, and strings must be well-formed
 * UTF-8.
 */
#include "trelk/qt/JsonWellFormed.h"

#include <cctype>
#include <cstring>

namespace trelk {
namespace qt {

namespace {

class JsonGrammar
{
public:
    explicit JsonGrammar(const std::string& text) : m_text(text) {}

    bool Document()
    {
        Blanks();
        // A bare scalar such as 42 or "x" is refused: only an object or array may be the document.
        if (m_pos >= m_text.size() || (m_text[m_pos] != '{' && m_text[m_pos] != '['))
            return false;
        if (!Value(1))
            return false;
        Blanks();
        // Text left over after the value, as in "{} x", fails here.
        return m_pos == m_text.size();
    }

private:
    bool AtEnd() const { return m_pos >= m_text.size(); }
    unsigned char Peek() const { return static_cast<unsigned char>(m_text[m_pos]); }

    void Blanks()
    {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r'))
            ++m_pos;
    }

    bool Take(char c)
    {
        if (AtEnd() || m_text[m_pos] != c)
            return false;
        ++m_pos;
        return true;
    }

    bool Value(int depth)
    {
        if (AtEnd())
            return false;
        switch (m_text[m_pos]) {
        case '{':
            // Only containers count toward the depth. The outer one is depth 1, so with a limit of
            // N, arrays nested N deep pass and N+1 deep fail; scalars never fail this check.
            return depth <= kJsonMaxDepth && Object(depth);
        case '[':
            return depth <= kJsonMaxDepth && Array(depth);
        case '"':
            return String();
        case 't':
            return Word("true");
        case 'f':
            return Word("false");
        case 'n':
            return Word("null");
        default:
            // Anything else, including a stray ',' or ']', goes to Number, which rejects it
            // because it starts with no digit.
            return Number();
        }
    }

    // An object's members or an array's elements, each read by item, up to `close`.
    template <class Item>
    bool Sequence(char close, Item item)
    {
        // Steps over the opening bracket that Value saw. An empty "[]" or "{}" returns at the
        // first Take(close). "[1,]" fails because the item after a comma must parse.
        ++m_pos;
        Blanks();
        if (Take(close))
            return true;
        for (;;) {
            Blanks();
            if (!item())
                return false;
            Blanks();
            if (Take(close))
                return true;
            if (!Take(','))
                return false;
        }
    }

    bool Object(int depth)
    {
        return Sequence('}', [&] {
            if (!String())
                return false;
            Blanks();
            if (!Take(':'))
                return false;
            Blanks();
            return Value(depth + 1);
        });
    }

    bool Array(int depth)
    {
        return Sequence(']', [&] { return Value(depth + 1); });
    }

    bool Word(const char* word)
    {
        const size_t length = std::strlen(word);
        if (m_text.compare(m_pos, length, word) != 0)
            return false;
        m_pos += length;
        return true;
    }

    bool Digits()
    {
        const size_t begin = m_pos;
        while (!AtEnd() && Peek() >= '0' && Peek() <= '9')
            ++m_pos;
        return m_pos > begin;
    }

    bool Number()
    {
        Take('-');
        // Trace of "[01]": Number takes the '0' and stops. Sequence then finds '1' where it wants
        // ']' or ',' and fails.
        if (Take('0')) {
            // No leading zeros.
        } else if (!Digits()) {
            return false;
        }
        // A dot must be followed by at least one digit, so "1." and "1.e5" fail.
        if (Take('.') && !Digits())
            return false;
        if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
            ++m_pos;
            if (!Take('+'))
                Take('-');
            if (!Digits())
                return false;
        }
        return true;
    }

    bool Hex()
    {
        if (AtEnd() || !std::isxdigit(Peek()))
            return false;
        ++m_pos;
        return true;
    }

    bool Escape()
    {
        if (AtEnd())
            return false;
        const char c = m_text[m_pos++];
        // strchr also matches the terminating NUL of its set, so a NUL byte after the backslash
        // has to be excluded explicitly.
        if (std::strchr("\"\\/bfnrt", c) != nullptr && c != '\0')
            return true;
        return c == 'u' && Hex() && Hex() && Hex() && Hex();
    }

    // One UTF-8 sequence of two to four bytes whose lead byte is at m_pos: no overlong form,
    // no surrogate, nothing past U+10FFFF.
    bool Utf8Sequence()
    {
        const unsigned char lead = Peek();
        size_t more;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            // Only the first continuation byte is narrowed. For example, ED A0 80 (a surrogate)
            // fails because A0 > 9F. The loop resets the range to 80..BF after that byte.
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        ++m_pos;
        for (size_t i = 0; i < more; ++i, ++m_pos) {
            if (AtEnd() || Peek() < low || Peek() > high)
                return false;
            low = 0x80;
            high = 0xBF;
        }
        return true;
    }

    bool String()
    {
        if (!Take('"'))
            return false;
        while (!AtEnd()) {
            const unsigned char c = Peek();
            if (c == '"') {
                ++m_pos;
                return true;
            }
            // Raw bytes below 0x20, newline included, are allowed in a string only as escapes.
            if (c < 0x20)
                return false;
            if (c == '\\') {
                ++m_pos;
                if (!Escape())
                    return false;
            } else if (c < 0x80) {
                ++m_pos;
            } else if (!Utf8Sequence()) {
                return false;
            }
        }
        // The text ended before a closing quote.
        return false;
    }

    // Borrowed: the grammar must not outlive the string it checks.
    const std::string& m_text;
    size_t m_pos = 0;
};

}  // namespace

bool isWellFormedJson(const std::string& text)
{
    return JsonGrammar(text).Document();
}

}  // namespace qt
}  // namespace trelk
