/*
 * Cuts entries out of preference text by byte range instead of rewriting it, so every byte outside
 * the erased range stays as it was. For JSON, JsonSpans walks the whole text once to check its
 * shape, and records the braces and member offsets of one object whose member name equals the key.
 * removeJsonSchemeEntry then chooses which range to erase from those offsets. For XML,
 * removeXmlElement finds a start tag by plain text search and balances same-named tags to find its
 * end; removeRdfSchemeEntries applies it three times to a copy. The public editors check the
 * edited copy and throw when the check fails, and only swap the copy into the caller's text on
 * success.
 */
#include "trelk/qt/PreferenceEdits.h"

#include <QByteArray>
#include <QXmlStreamReader>

#include <cctype>
#include <optional>
#include <stdexcept>
#include <vector>

namespace trelk {
namespace qt {

namespace {

// Reads JSON text far enough to know where each member of the object after a key starts and
// ends. Offsets are byte positions into the text; the text itself is never copied or changed.
class JsonSpans
{
public:
    // Spans run from the name's quote to the end of the value, so the comma and blanks between two
    // members lie outside every span.
    struct Member {
        size_t nameBegin;   // the name's opening quote
        size_t valueEnd;    // one past the value's last byte
        std::string name;   // raw bytes between the quotes
    };
    struct Object {
        size_t open;        // the "{"
        size_t close;       // the matching "}"
        std::vector<Member> members;
    };

    // Keeps references only: text and key must outlive the parser, and every offset in Target
    // indexes into that same text.
    JsonSpans(const std::string& text, const std::string& key)
        : m_text(text)
        , m_key(key)
    {
    }

    /// Whether the whole text is one JSON value; `Target` is then set when a member named
    /// the key has an object for its value.
    bool Parse()
    {
        // Blanks are allowed before and after the single value, but anything else after it fails:
        // "{} x" stops with m_pos at "x", which is not the end.
        SkipBlanks();
        if (!Value(0))
            return false;
        SkipBlanks();
        return m_pos == m_text.size();
    }

    const std::optional<Object>& Target() const { return m_target; }

private:
    // Each nested array or object adds one to the depth, so input nested more than 512 deep fails
    // to parse instead of recursing further.
    static constexpr int kMaxDepth = 512;

    void SkipBlanks()
    {
        while (m_pos < m_text.size() &&
               (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n' || m_text[m_pos] == '\r'))
            ++m_pos;
    }

    bool String(std::string* raw)
    {
        if (m_pos >= m_text.size() || m_text[m_pos] != '"')
            return false;
        const size_t begin = ++m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] != '"') {
            if (m_text[m_pos] == '\\')
                ++m_pos;
            ++m_pos;
        }
        // A string with no closing quote fails.
        if (m_pos >= m_text.size())
            return false;
        if (raw)
            raw->assign(m_text, begin, m_pos - begin);
        ++m_pos;
        return true;
    }

    // Accepts any non-empty run of letters, digits, '-', '+' and '.', which covers numbers, true,
    // false and null without checking that the run is a valid literal. A value position holding
    // "," or "}" gives an empty run and fails.
    bool Scalar()
    {
        const size_t begin = m_pos;
        while (m_pos < m_text.size() && (std::isalnum(static_cast<unsigned char>(m_text[m_pos])) ||
                                         m_text[m_pos] == '-' || m_text[m_pos] == '+' || m_text[m_pos] == '.'))
            ++m_pos;
        return m_pos > begin;
    }

    bool Value(int depth, Object* object = nullptr)
    {
        if (depth > kMaxDepth || m_pos >= m_text.size())
            return false;
        switch (m_text[m_pos]) {
        case '{':
            return ObjectValue(depth, object);
        case '[':
            return ArrayValue(depth);
        case '"':
            return String(nullptr);
        default:
            return Scalar();
        }
    }

    bool ArrayValue(int depth)
    {
        ++m_pos;
        SkipBlanks();
        // "[]" and "[ ]" are complete arrays; otherwise at least one value must follow.
        if (m_pos < m_text.size() && m_text[m_pos] == ']') {
            ++m_pos;
            return true;
        }
        for (;;) {
            SkipBlanks();
            if (!Value(depth + 1))
                return false;
            SkipBlanks();
            if (m_pos >= m_text.size())
                return false;
            // The byte after each element must be "]" or ","; a trailing comma as in "[1,]" fails,
            // since Scalar finds nothing at "]".
            if (m_text[m_pos++] == ']')
                return true;
            if (m_text[m_pos - 1] != ',')
                return false;
        }
    }

    // The record is always built, but it is stored, members included, only when a caller passed
    // `out`. That is the case only for a member chosen as the target.
    bool ObjectValue(int depth, Object* out)
    {
        Object object;
        object.open = m_pos++;
        SkipBlanks();
        if (m_pos < m_text.size() && m_text[m_pos] == '}') {
            object.close = m_pos++;
            if (out)
                *out = std::move(object);
            return true;
        }
        for (;;) {
            SkipBlanks();
            Member member;
            member.nameBegin = m_pos;
            if (!String(&member.name))
                return false;
            SkipBlanks();
            if (m_pos >= m_text.size() || m_text[m_pos] != ':')
                return false;
            ++m_pos;
            SkipBlanks();
            // The first object to finish parsing wins. With {"k":{"k":{}}} and key "k", the outer
            // member is wanted, but the nested member is also wanted because m_target is still
            // empty while it is parsed. The innermost {} is stored first, so the check below
            // leaves it in place.
            const bool wanted = !m_target && member.name == m_key && m_pos < m_text.size() && m_text[m_pos] == '{';
            Object inner;
            if (!Value(depth + 1, wanted ? &inner : nullptr))
                return false;
            if (wanted && !m_target)
                m_target = std::move(inner);
            // Taken before SkipBlanks, so valueEnd stops at the value's last byte and excludes any
            // blanks after it.
            member.valueEnd = m_pos;
            if (out)
                object.members.push_back(std::move(member));
            SkipBlanks();
            if (m_pos >= m_text.size())
                return false;
            // The separator is consumed here; "}" closes the object at m_pos - 1, and "," leads to
            // the next member.
            const char next = m_text[m_pos++];
            if (next == '}') {
                object.close = m_pos - 1;
                if (out)
                    *out = std::move(object);
                return true;
            }
            if (next != ',')
                return false;
        }
    }

    const std::string& m_text;
    const std::string& m_key;
    size_t m_pos = 0;
    std::optional<Object> m_target;
};

// Uses isspace, which in the C locale also counts '\v' and '\f' besides the blanks JsonSpans
// accepts.
bool IsXmlBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The position just past the ">" of the tag that starts at `open` ("<" included), skipping
// quoted attribute values; npos when the tag is not closed.
size_t TagEnd(const std::string& text, size_t open)
{
    // While a quote is open, a ">" inside a value such as a="x>y" does not end the tag; the tag
    // ends at the first ">" outside quotes.
    char quote = 0;
    for (size_t i = open + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return std::string::npos;
}

}  // namespace

// Reads every token to the end; hasError covers both malformed markup and input that ends too
// early.
bool isWellFormedXml(const std::string& text)
{
    QXmlStreamReader reader(QByteArray::fromStdString(text));
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

// Throws without changing text when the text is not one JSON value. Returns false when no key
// object was found or it has no member named scheme; only the first member with that name is
// removed.
bool removeJsonSchemeEntry(std::string& text, const std::string& scheme, const std::string& key)
{
    JsonSpans spans(text, key);
    if (!spans.Parse())
        throw std::runtime_error("not well-formed JSON, left unchanged");
    if (!spans.Target())
        return false;
    const JsonSpans::Object& object = *spans.Target();
    const auto& members = object.members;
    for (size_t i = 0; i < members.size(); ++i) {
        if (members[i].name != scheme)
            continue;
        size_t from;
        size_t to;
        if (members.size() == 1) {
            // The only member: the object becomes "{}".
            from = object.open + 1;
            to = object.close;
        } else if (i + 1 < members.size()) {
            // The member, its comma and the blanks up to the next member.
            from = members[i].nameBegin;
            to = members[i + 1].nameBegin;
        } else {
            // The last member: from the comma after the one before it.
            from = members[i - 1].valueEnd;
            // With {"a":1, "b":2} and scheme "b", from is just past 1 and to is just past 2.
            // Erasing `, "b":2` leaves {"a":1}, and any blanks before "}" stay.
            to = members[i].valueEnd;
        }
        // The edit is made on a copy, so a failed check after erasing leaves the caller's text as
        // it was.
        std::string edited = text;
        edited.erase(from, to - from);
        if (!isWellFormedJson(edited))
            throw std::runtime_error("the edit would not leave well-formed JSON, left unchanged");
        text.swap(edited);
        return true;
    }
    return false;
}

// start is a literal prefix of the start tag, matched at its first occurrence. An empty end means
// "</name>", with the name taken from start. Returns false, text untouched, when the tag is
// missing, unclosed or unbalanced; the result is not checked for well-formedness here.
bool removeXmlElement(std::string& text, const std::string& start, const std::string& end, int leadingBlanks)
{
    const size_t s = text.find(start);
    if (s == std::string::npos || start.size() < 2 || start[0] != '<')
        return false;
    const size_t tagEnd = TagEnd(text, s);
    if (tagEnd == std::string::npos)
        return false;

    size_t elementEnd = tagEnd;
    // A self-closing tag such as <x/> is the whole element, so no closing tag is searched for.
    if (text[tagEnd - 2] != '/') {
        // The name runs from after "<" to the first blank, ">" or "/": for "<RDF:li
        // RDF:resource=..." it is "RDF:li".
        size_t nameEnd = 1;
        while (nameEnd < start.size() && !IsXmlBlank(start[nameEnd]) && start[nameEnd] != '>' && start[nameEnd] != '/')
            ++nameEnd;
        const std::string name = start.substr(1, nameEnd - 1);
        const std::string open = "<" + name;
        const std::string close = end.empty() ? "</" + name + ">" : end;
        // Elements of the same name inside count, so the closing tag found is this one's.
        int depth = 1;
        size_t pos = tagEnd;
        while (depth > 0) {
            const size_t nextClose = text.find(close, pos);
            if (nextClose == std::string::npos)
                return false;
            size_t nextOpen = text.find(open, pos);
            // Skips matches where the name is only a prefix of a longer one, such as "<RDF:liX"
            // while looking for "<RDF:li".
            while (nextOpen != std::string::npos && nextOpen < nextClose) {
                const char after = nextOpen + open.size() < text.size() ? text[nextOpen + open.size()] : '\0';
                if (IsXmlBlank(after) || after == '>' || after == '/')
                    break;
                nextOpen = text.find(open, nextOpen + 1);
            }
            if (nextOpen != std::string::npos && nextOpen < nextClose) {
                const size_t innerEnd = TagEnd(text, nextOpen);
                if (innerEnd == std::string::npos)
                    return false;
                // A nested self-closing tag opens nothing, so the depth is raised only for tags
                // that need their own closing tag.
                if (text[innerEnd - 2] != '/')
                    ++depth;
                pos = innerEnd;
            } else {
                --depth;
                pos = nextClose + close.size();
            }
        }
        elementEnd = pos;
    }
    // One blank after the element, usually its line break, goes with it.
    if (elementEnd < text.size() && IsXmlBlank(text[elementEnd]))
        ++elementEnd;
    size_t from = s;
    // Walks back over at most leadingBlanks blank bytes before the tag, stopping at the first
    // non-blank, so the element's indentation is removed too.
    for (int i = 0; i < leadingBlanks && from > 1 && IsXmlBlank(text[from - 1]); ++i)
        --from;
    text.erase(from, elementEnd - from);
    return true;
}

// The closing quote in each pattern stops "urn:scheme:http" from matching "urn:scheme:https". Any
// one of the three removals succeeding counts as removed, and all three act on the same copy in
// turn.
bool removeRdfSchemeEntries(std::string& text, const std::string& scheme)
{
    std::string edited = text;
    bool removed = removeXmlElement(edited, "<RDF:Description RDF:about=\"urn:scheme:" + scheme + "\"",
                                    "</RDF:Description>", 2);
    removed |= removeXmlElement(edited, "<RDF:Description RDF:about=\"urn:scheme:handler:" + scheme + "\"", "", 2);
    removed |= removeXmlElement(edited, "<RDF:li RDF:resource=\"urn:scheme:" + scheme + "\"", "", 4);
    if (!removed)
        return false;
    // Throws before the swap, so the caller's text is unchanged when the combined edit is not
    // well-formed.
    if (!isWellFormedXml(edited))
        throw std::runtime_error("the edit would not leave well-formed XML, left unchanged");
    text.swap(edited);
    return true;
}

}  // namespace qt
}  // namespace trelk
