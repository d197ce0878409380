#pragma once
// Whether a text is one well-formed JSON document, checked by its grammar alone: nothing is
// built from it, so no input (deep nesting, repeated names, huge numbers) costs more than
// one pass and a bounded stack.

#include <string>

namespace trelk {
namespace qt {

/// True when the text is an object or an array with only white space around it, strings
/// in valid UTF-8 with valid escapes and no raw control characters, numbers as JSON spells
/// them, and at most kJsonMaxDepth levels of nesting. Repeated member names are allowed.
bool isWellFormedJson(const std::string& text);

constexpr int kJsonMaxDepth = 1024;

}  // namespace qt
}  // namespace trelk
