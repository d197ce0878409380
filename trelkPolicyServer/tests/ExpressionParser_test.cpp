// The process-expression language, evaluated against a fixed set of process names.
#include <fnmatch.h>

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExpressionParser.h"
#include "support/CapturingErrorLog.h"

namespace {

// Answers items from a fixed set of names with the same matching rule as the process
// inspector. A name listed in `poison` must never be looked up.
class FixedNames : public ExpressionParser {
public:
    FixedNames(std::vector<std::string> names, std::string poison = {})
        : m_names(std::move(names)), m_poison(std::move(poison))
    {
    }
    ~FixedNames() = default;

    int CheckItem(CString item) override
    {
        if (!m_poison.empty() && m_poison == static_cast<const char*>(item))
            ADD_FAILURE() << "looked up " << m_poison;
        for (const std::string& name : m_names) {
            if (fnmatch(item, name.c_str(), FNM_NOESCAPE) == 0)
                return 1;
        }
        return 0;
    }

private:
    std::vector<std::string> m_names;
    std::string m_poison;
};

struct Case {
    const char* expression;
    std::vector<std::string> running;
    int expected; // 1 true, 0 false, -1 nothing evaluated, EXP_PARSER_ERROR
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << "'" << c.expression << "' with {";
    for (const std::string& name : c.running)
        *os << " '" << name << "'";
    *os << " }";
}

class ExpressionTable : public ::testing::TestWithParam<Case> {};

TEST_P(ExpressionTable, Evaluates)
{
    const Case& c = GetParam();
    FixedNames parser(c.running);
    EXPECT_EQ(parser.Parse(c.expression), c.expected);
}

const Case kCases[] = {
    // Plain names and wildcards: case-sensitive, backslash is an ordinary character.
    {"firefox", {"firefox"}, 1},
    {"Firefox", {"firefox"}, 0},
    {"fire*", {"firefox"}, 1},
    {"?irefox", {"firefox"}, 1},
    {"[fg]irefox", {"girefox"}, 1},
    {"a\\*", {"a\\b"}, 1},
    {"a\\*", {"a*"}, 0},
    {"  firefox\t", {"firefox"}, 1}, // trimmed at both ends; an inner tab is part of a name
    {"a\tb", {"a\tb"}, 1},
    // Operators.
    {"chrom* OR firefox", {"chromium"}, 1},
    {"chrom* OR firefox", {"firefox"}, 1},
    {"chrom* OR firefox", {"opera"}, 0},
    {"sshd AND NOT telnetd", {"sshd"}, 1},
    {"sshd AND NOT telnetd", {"sshd", "telnetd"}, 0},
    {"sshd OR NOT telnetd", {}, 1},
    {"sshd OR NOT telnetd", {"telnetd"}, 0},
    {"NOT vnc*", {"xterm"}, 1},
    {"NOT vnc*", {"vncviewer"}, 0},
    // One and the same expression, however AND NOT is written.
    {"a AND NOT b", {"a"}, 1},
    {"a AND  NOT b", {"a"}, 1},
    {"a ANDNOT b", {"a"}, 1},
    {"a and not b", {"a"}, 1},
    {"a aNd NoT b", {"a", "b"}, 0},
    // Keywords need no blank after them, so such names are quoted.
    {"oracle", {"oracle"}, 0},
    {"oracle", {"acle"}, 1},
    {"\"oracle\"", {"oracle"}, 1},
    {"ANDROID", {"ROID"}, 0}, // AND before the first operand: -1 AND x is false
    {"NOTEPAD", {"notepad"}, 1}, // NOT, the E skipped, then PAD
    {"NOTEPAD", {"PAD"}, 0},
    // Quoted operands keep blanks, brackets and escaped quotes.
    {"\"my app\"", {"my app"}, 1},
    {"\"my app\" AND NOT \"(x)\"", {"my app", "(x)"}, 0},
    {"\"my \\\"app\\\"\"", {"my \\\"app\\\""}, 1},
    // Brackets.
    {"(a OR b) AND c", {"a", "c"}, 1},
    {"c AND (a OR b)", {"a", "c"}, 1},
    {"(a OR b) AND c", {"a"}, 0},
    {"c AND (a OR b)", {"a"}, 0},
    {"((a))", {"a"}, 1},
    {"NOT (a)", {"a"}, 0},
    {"()", {"a"}, -1},
    // Strictly left to right, without precedence, over the whole expression.
    {"a OR b AND c", {"a"}, 0},
    {"a OR b AND c", {"a", "c"}, 1},
    {"a AND b OR c", {"c"}, 1},
    {"a OR b OR c AND NOT d", {"b"}, 1},
    {"a AND b AND c OR d", {"d"}, 1},
    // NOT takes a bracketed or quoted operand directly.
    {"NOT(a OR b)", {"c"}, 1},
    {"NOT(a OR b)", {"b"}, 0},
    {"NOT\"my app\"", {"other"}, 1},
    {"NOT\"my app\"", {"my app"}, 0},
    {"a AND NOT(b)", {"a"}, 1},
    // An operator before the first operand combines with "nothing yet".
    {"OR NOT x", {"x"}, 1},
    {"OR x", {"x"}, 1},
    // Nothing to evaluate.
    {"", {"a"}, -1},
    {"   ", {"a"}, -1},
    {"AND OR", {"a"}, -1},
    // Bad expressions, wherever they stand and whatever was decided before them.
    {"a b", {"a", "b"}, EXP_PARSER_ERROR},
    {"x NOT y", {"x"}, EXP_PARSER_ERROR},
    {"(a", {"a"}, EXP_PARSER_ERROR},
    {"a AND (b", {}, EXP_PARSER_ERROR},
    {"\"abc", {"abc"}, EXP_PARSER_ERROR},
    {"a OR b c", {"a"}, EXP_PARSER_ERROR},
    {"a AND b c", {}, EXP_PARSER_ERROR},
    {"a OR (b c)", {"a"}, EXP_PARSER_ERROR},
};

INSTANTIATE_TEST_SUITE_P(Expressions, ExpressionTable, ::testing::ValuesIn(kCases));

TEST(ExpressionParser, BadExpressionsNameTheirCause)
{
    const struct {
        const char* expression;
        const char* line;
    } cases[] = {
        {"a b", "1,,,, [ExpressionParser::SubCheckItem] ERROR! Bad expression. Operator is midded\n"},
        {"x NOT y", "1,,,, [ExpressionParser::SubCheckItem] ERROR! Bad expression. Operator NOT without AND/OR\n"},
        {"a OR (b", "1,,,, [ExpressionParser::GetBrackets] ERROR! Bad expression, brackets have been not found='(b'\n"},
        {"\"abc", "1,,,, [ExpressionParser::GetDoubleQuotes] ERROR! Bad expression, double quotes have been not found='abc'\n"},
    };
    for (const auto& c : cases) {
        CapturingErrorLog log;
        FixedNames parser({"a", "b", "x", "y"});
        EXPECT_EQ(parser.Parse(c.expression), EXP_PARSER_ERROR) << c.expression;
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line}) << c.expression;
    }
}

TEST(ExpressionParser, ItemsThatCannotChangeTheirOperatorAreNotLookedUp)
{
    // After a false AND or a true OR the next item is settled without a look-up.
    FixedNames andParser({"b"}, "poison");
    EXPECT_EQ(andParser.Parse("a AND poison OR b"), 1);
    FixedNames orParser({"a"}, "poison");
    EXPECT_EQ(orParser.Parse("a OR poison AND a"), 1);
}

TEST(ExpressionParser, DeepBracketsAtTheRequestLimit)
{
    // A check request carries at most 10239 bytes.
    const int depth = 5000;
    const std::string expression = std::string(depth, '(') + "a" + std::string(depth, ')');
    FixedNames parser({"a"});
    EXPECT_EQ(parser.Parse(expression.c_str()), 1);
}

} // namespace
