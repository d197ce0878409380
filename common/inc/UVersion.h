#pragma once

#include <vector>

#include "String.h"

// Dotted version texts such as "4.3.1200.0": at most 23 characters, each a decimal digit,
// '.' or ',' (a comma counts as a dot), split into exactly the number of unsigned 16-bit
// elements the caller names, most significant first. Empty pieces between separators do
// not count ("1..2" has two elements).
class UVersion
{
public:
    // Longest version text accepted.
    enum { MAX_TEXT_LENGTH = 23 };

    // True, with elements replaced by the count values, when text is a version of exactly
    // count elements. Otherwise false with the reason in error ("0 length strings are not
    // allowed", "input value is too long", "invalid characters", "wrong number of elements",
    // "element #<i> is invalid"); elements is then left as it was.
    static bool parse(const CString& text, std::vector<unsigned short>& elements, CString& error,
                      unsigned long count);

    // Whether parse accepts the text with that count. Never throws (anything caught is
    // logged and answers false), except that a cancelled thread's unwinding passes on.
    static bool isValid(const CString& text, unsigned long count);

    // The count elements of a text that isValid accepts. Throws UException (code -1, file
    // "/UVersion") with "input data is not valid", the text and the reason otherwise.
    static std::vector<unsigned short> parseComponents(const CString& text, unsigned long count);

    // Whether version a is below version b: elements compared as numbers, most significant
    // first, the first difference deciding; equal versions are not older.
    static bool isOlder(const std::vector<unsigned short>& a, const std::vector<unsigned short>& b);
};
