// UFormatter and formatMessage against a token model of the placeholder rules: the pattern is
// read once into literal characters, escaped percent signs and placeholders; values become
// literal characters, so they can never be read as placeholders. Input: one control byte
// (number of values, append mode), then the pattern and the values separated by 0xFF bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "UFormatter.h"

namespace {

struct Token {
    enum Kind { kText, kPlaceholder } kind;
    char ch;  // the character shown, or the placeholder digit
};

std::vector<Token> Tokenize(const std::string& pattern)
{
    std::vector<Token> tokens;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        if (c == '%' && next == '%') {
            tokens.push_back({Token::kText, '%'});
            ++i;
        } else if (c == '%' && next >= '0' && next <= '9') {
            tokens.push_back({Token::kPlaceholder, next});
            ++i;
        } else {
            tokens.push_back({Token::kText, c});
        }
    }
    return tokens;
}

std::string Model(const std::string& pattern, const std::vector<std::string>& values, bool append)
{
    std::vector<Token> tokens = Tokenize(pattern);
    for (const std::string& value : values) {
        char lowest = 0;
        for (const Token& t : tokens)
            if (t.kind == Token::kPlaceholder && (lowest == 0 || t.ch < lowest))
                lowest = t.ch;
        std::vector<Token> next;
        if (lowest != 0) {
            for (const Token& t : tokens) {
                if (t.kind == Token::kPlaceholder && t.ch == lowest) {
                    for (char c : value)
                        next.push_back({Token::kText, c});
                } else {
                    next.push_back(t);
                }
            }
            tokens.swap(next);
        } else if (append) {
            for (char c : ", " + value)
                tokens.push_back({Token::kText, c});
        }
    }
    std::string shown;
    for (const Token& t : tokens) {
        if (t.kind == Token::kPlaceholder)
            shown += '%';
        shown += t.ch;
    }
    return shown.substr(0, shown.find('\0'));  // str() answers a C text
}

CString Value(const std::string& v)
{
    return CString(v.data(), static_cast<int>(v.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    const size_t count = data[0] % 5 + 1;
    const bool viaFormatMessage = data[0] & 0x08;
    std::vector<std::string> parts(1);
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0xFF)
            parts.emplace_back();
        else
            parts.back() += static_cast<char>(data[i]);
    }
    std::string pattern = parts[0];
    pattern = pattern.substr(0, pattern.find('\0'));  // the pattern is a C text
    std::vector<std::string> values(count);
    for (size_t i = 0; i < count && i + 1 < parts.size(); ++i)
        values[i] = parts[i + 1];

    std::string got;
    if (viaFormatMessage) {
        const char* p = pattern.c_str();
        switch (count) {
        case 1: got = formatMessage(p, Value(values[0])).str(); break;
        case 2: got = formatMessage(p, Value(values[0]), Value(values[1])).str(); break;
        case 3: got = formatMessage(p, Value(values[0]), Value(values[1]), Value(values[2])).str(); break;
        case 4:
            got = formatMessage(p, Value(values[0]), Value(values[1]), Value(values[2]), Value(values[3])).str();
            break;
        default:
            got = formatMessage(p, Value(values[0]), Value(values[1]), Value(values[2]), Value(values[3]),
                                Value(values[4]))
                      .str();
            break;
        }
    } else {
        UFormatter formatter(pattern.c_str());
        for (const std::string& v : values) {
            formatter.arg(Value(v));
            formatter.str();  // a kept result must not survive the next value
        }
        got = formatter.str();
    }
    const std::string expected = Model(pattern, values, viaFormatMessage);
    if (got != expected) {
        fprintf(stderr, "pattern \"%s\"\nmodel:     \"%s\"\nformatter: \"%s\"\n", pattern.c_str(),
                expected.c_str(), got.c_str());
        abort();
    }
    return 0;
}
