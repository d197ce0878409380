/*
 * Evaluates a process expression in one left-to-right pass. Parse collects bare words, quoted text
 * and bracketed parts (the latter through a recursive Parse), and records AND, OR, NOT and their
 * combinations as the pending operator in an ExpressionParserState. SubCheckItem then folds each
 * operand into previousResult under that operator, asking the subclass's CheckItem only when
 * itemDecides finds the operand can still change the result. EXP_PARSER_ERROR propagates out from
 * any depth.
 */
#include "ExpressionParser.h"

#include <cctype>

#include "IUErrorLog.h"
#include "ULogEscape.h"

namespace {

bool isWordStart(const CString& text, int pos)
{
    if (pos == 0)
        return true;
    const char before = text[pos - 1];
    return before == ' ' || before == '(' || before == ')';
}

// Keywords are recognised in any case.
bool keywordAt(const CString& text, int pos, const char* keyword)
{
    // Only the keyword's length is compared, nothing after it: at a word start "order" matches OR
    // and "android" matches AND.
    const int length = text.GetLength();
    for (int i = 0; keyword[i]; ++i) {
        if (pos + i >= length || std::toupper(static_cast<unsigned char>(text[pos + i])) != keyword[i])
            return false;
    }
    return true;
}

// Whether the item's own value can still change what its operator gives; when it cannot,
// the item is not looked up. Combining with a missing operator or a misplaced NOT fails
// whatever the item is.
bool itemDecides(const ExpressionParserState& state)
{
    // Example: once "a" gave 0, "a AND b" cannot become 1, so b is skipped, and once "a" gave 1,
    // "a OR b" skips b. With no operator, or NOT after a value, this is false and SubCheckItem
    // then reports the error.
    const int previous = state.previousResult;
    switch (state.op) {
    case EXP_PARSER_UNDEF: return previous == EXP_PARSER_UNDEF;
    case EXP_PARSER_AND: return previous == 1;
    case EXP_PARSER_OR: return previous != 1;
    case EXP_PARSER_AND_NOT: return previous != 0;
    case EXP_PARSER_OR_NOT: return previous == 0;
    case EXP_PARSER_NOT: return previous == EXP_PARSER_UNDEF;
    default: return true;
    }
}

} // namespace

int ExpressionParser::GetBrackets(CString text)
{
    // The text is expected to start with '(' and brackets inside quotes are counted too. Example:
    // "(a (b)) c" gives 6.
    int depth = 0;
    for (int pos = 0; pos < text.GetLength(); ++pos) {
        if (text[pos] == '(')
            ++depth;
        else if (text[pos] == ')')
            --depth;
        if (depth == 0)
            return pos;
    }
    ERRORLOGLEVEL1("[ExpressionParser::GetBrackets] ERROR! Bad expression, brackets have been not found='%s'\n",
                   SEscapeForLog(static_cast<const char*>(text)).c_str());
    return EXP_PARSER_ERROR;
}

int ExpressionParser::GetDoubleQuotes(CString text)
{
    int pos = text.Find('"');
    // A quote at position 0 is taken without a backslash test. An escaped quote is skipped, and
    // its backslash stays in the item text Parse cuts out.
    while (pos > 0 && text[pos - 1] == '\\')
        pos = text.Find('"', pos + 1);
    if (pos < 0) {
        ERRORLOGLEVEL1("[ExpressionParser::GetDoubleQuotes] ERROR! Bad expression, double quotes have been not found='%s'\n",
                       SEscapeForLog(static_cast<const char*>(text)).c_str());
        return EXP_PARSER_ERROR;
    }
    return pos;
}

int ExpressionParser::SubCheckItem(CString item, ExpressionParserState* state, int flag)
{
    if (flag == ITEM_SHOULD_BE_MATCHER) {
        // Reset so that a skipped item leaves UNDEF. The operators below never let that value
        // decide, since items are only skipped where the result is already fixed.
        state->itemValue = EXP_PARSER_UNDEF;
        if (itemDecides(*state)) {
            const int value = CheckItem(item);
            if (value == EXP_PARSER_ERROR)
                return EXP_PARSER_ERROR;
            state->itemValue = value;
        }
    }

    int& previous = state->previousResult;
    const int value = state->itemValue;
    if (state->op == EXP_PARSER_UNDEF) {
        // Two operands with no operator between them.
        if (previous != EXP_PARSER_UNDEF) {
            ERRORLOGLEVEL1("[ExpressionParser::SubCheckItem] ERROR! Bad expression. Operator is midded\n");
            return EXP_PARSER_ERROR;
        }
        previous = value;
        state->itemValue = EXP_PARSER_UNDEF;
        return EXP_PARSER_CONTINUE;
    }

    // Every operator combines its two sides and evaluation goes on: the value of a left-to-right
    // expression is only known at its end ("a AND b OR c" holds whenever c does).
    switch (state->op) {
    case EXP_PARSER_AND:
        previous = previous == 1 && value == 1;
        break;
    case EXP_PARSER_OR:
        previous = previous == 1 || value == 1;
        break;
    case EXP_PARSER_AND_NOT:
        // Example: "a AND NOT b" with a = 1 and b = 0 gives 1 && 1, so 1.
        previous = previous != 0 && value == 0;
        break;
    case EXP_PARSER_OR_NOT:
        previous = previous != 0 || value == 0;
        break;
    case EXP_PARSER_NOT:
        if (previous != EXP_PARSER_UNDEF) {
            ERRORLOGLEVEL1("[ExpressionParser::SubCheckItem] ERROR! Bad expression. Operator NOT without AND/OR\n");
            return EXP_PARSER_ERROR;
        }
        previous = value == 0;
        break;
    }
    // Both are cleared so the next operand needs an operator of its own, else it fails at the
    // check above.
    state->itemValue = EXP_PARSER_UNDEF;
    state->op = EXP_PARSER_UNDEF;
    return EXP_PARSER_CONTINUE;
}

int ExpressionParser::Parse(CString expression)
{
    ExpressionParserState state;
    CString item;
    expression.TrimLeft();
    expression.TrimRight();

    for (int pos = 0; pos < expression.GetLength(); ++pos) {
        const char ch = expression[pos];
        if (ch == '"') {
            // The offset counts within the text after the opening quote. Example: "\"my app\" OR
            // x" at pos 0 gives close 6, item "my app" and pos 7.
            const int close = GetDoubleQuotes(expression.Mid(pos + 1));
            if (close < 0)
                return EXP_PARSER_ERROR;
            item = expression.Mid(pos + 1, close);
            pos += close + 1; // on the closing quote
            const int rc = SubCheckItem(item, &state, ITEM_SHOULD_BE_MATCHER);
            if (rc != EXP_PARSER_CONTINUE)
                return rc;
            item.Empty();
        } else if (ch == '(') {
            const int close = GetBrackets(expression.Mid(pos));
            if (close == EXP_PARSER_ERROR)
                return EXP_PARSER_ERROR;
            // A bracketed part is always evaluated, even where itemDecides would skip a plain
            // item, and "()" gives -1.
            const int value = Parse(expression.Mid(pos + 1, close - 1));
            if (value == EXP_PARSER_ERROR)
                return EXP_PARSER_ERROR;
            state.itemValue = value;
            // With ITEM_IS_RESULT the item text is unused and only itemValue is combined.
            const int rc = SubCheckItem(item, &state, ITEM_IS_RESULT);
            if (rc != EXP_PARSER_CONTINUE)
                return rc;
            pos += close; // on the closing bracket
        } else if (ch == ' ') {
            if (item.IsEmpty())
                continue;
            const int rc = SubCheckItem(item, &state, ITEM_SHOULD_BE_MATCHER);
            if (rc != EXP_PARSER_CONTINUE)
                return rc;
            item.Empty();
        } else if (!isWordStart(expression, pos)) {
            item += ch;
        } else if (keywordAt(expression, pos, "NOT")) {
            state.op = EXP_PARSER_NOT;
            // The character after NOT is skipped (so "NOTEPAD" is NOT and "PAD"), but an
            // opening bracket or quote starts the operand: "NOT(a OR b)", "NOT\"my app\"".
            int next = pos + 3;
            // Example: "NOT a" at pos 0 gives next 4, so after the loop's increment pos lands on
            // "a".
            if (next < expression.GetLength() && expression[next] != '(' && expression[next] != '"')
                ++next;
            pos = next - 1;
        } else if (keywordAt(expression, pos, "OR") || keywordAt(expression, pos, "AND")) {
            const bool isOr = keywordAt(expression, pos, "OR");
            int next = pos + (isOr ? 2 : 3);
            // Blanks are skipped so that "AND   NOT x" still becomes AND NOT.
            while (next < expression.GetLength() && expression[next] == ' ')
                ++next;
            if (keywordAt(expression, next, "NOT")) {
                state.op = isOr ? EXP_PARSER_OR_NOT : EXP_PARSER_AND_NOT;
                next += 3;
            } else {
                state.op = isOr ? EXP_PARSER_OR : EXP_PARSER_AND;
            }
            pos = next - 1;
        } else {
            item += ch;
        }
    }

    // The last bare word has no blank after it and is combined here.
    if (!item.IsEmpty() && SubCheckItem(item, &state, ITEM_SHOULD_BE_MATCHER) == EXP_PARSER_ERROR)
        return EXP_PARSER_ERROR;
    // Example: an empty expression leaves -1, and "a AND" returns a's value with the AND left
    // pending.
    return state.previousResult;
}
