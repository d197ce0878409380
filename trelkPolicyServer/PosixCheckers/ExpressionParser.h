#pragma once

#include "String.h"

// Pending operator of a parse.
enum {
    EXP_PARSER_UNDEF = -1, // no operator / no value yet
    EXP_PARSER_AND = 0,
    EXP_PARSER_OR = 1,
    EXP_PARSER_AND_NOT = 2,
    EXP_PARSER_OR_NOT = 3,
    EXP_PARSER_NOT = 4,
};

// Results of SubCheckItem and Parse besides the truth values 0 and 1.
enum {
    EXP_PARSER_CONTINUE = 200, // item combined, go on
    EXP_PARSER_ERROR = -100,   // bad expression
};

// What SubCheckItem combines.
enum {
    ITEM_IS_RESULT = 0,         // the item value is already in the state (a bracketed part)
    ITEM_SHOULD_BE_MATCHER = 1, // the item text is a pattern for CheckItem
};

// State of one Parse call.
struct ExpressionParserState {
    int previousResult = EXP_PARSER_UNDEF; // value of everything evaluated so far
    int itemValue = EXP_PARSER_UNDEF;      // value of the item being combined
    int op = EXP_PARSER_UNDEF;             // pending operator
};

// Evaluates a process expression strictly from left to right, without precedence:
//   operand  := pattern | "quoted pattern" | ( expression )
//   operator := AND | OR | AND NOT | OR NOT  (between operands), NOT (before the first one)
// Keywords are recognised in any case at a word start and need no blank after them, so
// names such as "oracle" must be quoted. The subclass answers single items through CheckItem.
class ExpressionParser {
public:
    // Offset of the bracket that closes the one at position 0, or EXP_PARSER_ERROR.
    virtual int GetBrackets(CString text);
    // Position of the first double quote not preceded by a backslash, or EXP_PARSER_ERROR.
    virtual int GetDoubleQuotes(CString text);
    // Combines the item into the state; EXP_PARSER_CONTINUE or EXP_PARSER_ERROR.
    virtual int SubCheckItem(CString item, ExpressionParserState* state, int flag);
    // 1 true, 0 false, -1 nothing evaluated, EXP_PARSER_ERROR for a bad expression.
    virtual int Parse(CString expression);
    // 1 when the item holds, 0 when not, EXP_PARSER_ERROR for a bad item.
    virtual int CheckItem(CString item) = 0;

protected:
    ~ExpressionParser() = default;
};
