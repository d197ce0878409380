#include "trelk/XmlElementDepth.h"

#include <cstring>

namespace trelk {

namespace {

// The reader's character classes.
bool IsSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

bool IsNameChar(char c)
{
    return c != '\0' && !IsSpace(c) && c != '/' && c != '>' && c != '?';
}

bool IsAttributeNameChar(char c)
{
    return IsNameChar(c) && c != '<' && c != '=' && c != '!';
}

void SkipSpace(const char*& p)
{
    while (IsSpace(*p))
        ++p;
}

// Moves p past the next occurrence of end; false when the text ends first.
bool SkipPast(const char*& p, const char* end)
{
    const char* found = std::strstr(p, end);
    if (!found)
        return false;
    p = found + std::strlen(end);
    return true;
}

// A DOCTYPE body up to its '>', with bracketed parts skipped whole (p after "<!DOCTYPE ").
bool SkipDoctype(const char*& p)
{
    while (*p != '>') {
        if (*p == '\0')
            return false;
        if (*p++ != '[')
            continue;
        for (int depth = 1; depth > 0; ++p) {
            if (*p == '\0')
                return false;
            depth += *p == '[' ? 1 : *p == ']' ? -1 : 0;
        }
    }
    ++p;
    return true;
}

// One "<!..." construct (p at the '!'): comment, CDATA, DOCTYPE or another one up to '>'.
bool SkipMarkup(const char*& p)
{
    if (std::strncmp(p, "!--", 3) == 0) {
        p += 3;
        return SkipPast(p, "-->");
    }
    if (std::strncmp(p, "![CDATA[", 8) == 0) {
        p += 8;
        return SkipPast(p, "]]>");
    }
    if (std::strncmp(p, "!DOCTYPE", 8) == 0 && IsSpace(p[8])) {
        p += 9;
        return SkipDoctype(p);
    }
    ++p;
    return SkipPast(p, ">");
}

// A closing tag (p after "</"): name, blanks, '>'.
bool SkipClosingTag(const char*& p)
{
    while (IsNameChar(*p))
        ++p;
    SkipSpace(p);
    if (*p != '>')
        return false;
    ++p;
    return true;
}

enum class Tag { Open, Empty, Broken };

// An opening tag (p after its '<'): name, then attributes, each a name, '=' and a quoted value.
Tag ReadOpeningTag(const char*& p)
{
    const char* name = p;
    while (IsNameChar(*p))
        ++p;
    if (p == name)
        return Tag::Broken;
    SkipSpace(p);
    while (IsAttributeNameChar(*p)) {
        while (IsAttributeNameChar(*p))
            ++p;
        SkipSpace(p);
        if (*p != '=')
            return Tag::Broken;
        ++p;
        SkipSpace(p);
        const char quote = *p;
        if (quote != '"' && quote != '\'')
            return Tag::Broken;
        const char* close = std::strchr(p + 1, quote);
        if (!close)
            return Tag::Broken;
        p = close + 1;
        SkipSpace(p);
    }
    if (*p == '>') {
        ++p;
        return Tag::Open;
    }
    if (p[0] == '/' && p[1] == '>') {
        p += 2;
        return Tag::Empty;
    }
    return Tag::Broken;
}

}  // namespace

bool SXmlDepthWithin(const std::string& text, size_t maxDepth)
{
    const char* p = text.c_str();
    if (std::strncmp(p, "\xEF\xBB\xBF", 3) == 0)
        p += 3;
    size_t depth = 0;
    // Text between tags ends at the next '<'; where the reader would refuse it (text at the top
    // level), reading on only counts more.
    while ((p = std::strchr(p, '<')) != nullptr) {
        ++p;
        bool readable = true;
        switch (*p) {
        case '/':
            // The reader refuses a closing tag at the top level.
            ++p;
            readable = depth > 0 && SkipClosingTag(p);
            if (readable)
                --depth;
            break;
        case '?':
            ++p;
            readable = SkipPast(p, "?>");
            break;
        case '!':
            readable = SkipMarkup(p);
            break;
        default:
            switch (ReadOpeningTag(p)) {
            case Tag::Open:
                if (++depth > maxDepth)
                    return false;
                break;
            case Tag::Empty:
                break;
            case Tag::Broken:
                readable = false;
                break;
            }
        }
        if (!readable)
            return true;
    }
    return true;
}

}  // namespace trelk
