/*
 * Parses version text of digits joined by dots or commas into a fixed number of 16-bit parts, and
 * compares parsed versions. parse checks the length, the character set and the piece count before
 * converting anything. It touches the output only on success. isValid and parseComponents wrap
 * parse, one swallowing exceptions and one throwing them.
 */
#include "UVersion.h"
#include "UException.h"
#include "ULogEscape.h"

#include <algorithm>

#include "UCatch.h"
#include "UHashTable.h"
#include "m_strings.h"
#include "str_helper.h"

namespace
{
const char* const VERSION_CHARACTER_SET = "[0-9,.]";
} // namespace

// Example: "1,2.3" with count 3 becomes pieces "1","2","3", which gives {1,2,3}. "1..2" yields
// only two pieces, so it fails for count 3.
bool UVersion::parse(const CString& text, std::vector<unsigned short>& elements, CString& error,
                     unsigned long count)
{
    if (count == 0)
    {
        error = "0 length strings are not allowed";
        return false;
    }
    if (text.GetLength() > MAX_TEXT_LENGTH)
    {
        error = "input value is too long";
        return false;
    }
    if (!checkCharacterSet(text, VERSION_CHARACTER_SET, MAX_TEXT_LENGTH))
    {
        error = "invalid characters";
        return false;
    }

    // Pieces are named "0", "1", ... in order; empty ones are skipped.
    UHashTable pieces;
    pieces.parseList(SReplace(text, ',', '.'), '.', "");
    if (static_cast<unsigned long>(pieces.getCount()) != count)
    {
        error = "wrong number of elements";
        return false;
    }

    std::vector<unsigned short> values;
    values.reserve(count);
    for (unsigned long i = 0; i < count; ++i)
    {
        bool ok = false;
        // Any piece that toUINT16 does not accept fails the whole parse, and its index is named in
        // the error.
        const unsigned short value = toUINT16(pieces.getValue(toString(i), ""), 0, &ok);
        if (!ok)
        {
            error = "element #" + toString(i) + " is invalid";
            return false;
        }
        values.push_back(value);
    }
    elements.swap(values);
    return true;
}

bool UVersion::isValid(const CString& text, unsigned long count)
{
    bool valid = false;
    UGuard(UCATCH_SITE("EXCEPTION", "isValid"), nullptr, [&] {
        // parse replaces the vector only on success, so it need not be pre-filled.
        std::vector<unsigned short> elements;
        CString error;
        valid = parse(text, elements, error, count);
    });
    return valid;
}

std::vector<unsigned short> UVersion::parseComponents(const CString& text, unsigned long count)
{
    std::vector<unsigned short> elements(count, 0);
    CString error;
    if (!parse(text, elements, error, count))
        throw UException(-1, "/UVersion", "", __LINE__, "EXCEPTION - %s, %s, %s", "input data is not valid",
                         SEscapeForLog(text).c_str(), static_cast<const char*>(error));
    return elements;
}

// The comparison is element by element, and a shorter prefix counts as older. Example: {1,2} is
// older than {1,2,0}, and {1,10} is not older than {1,9}.
bool UVersion::isOlder(const std::vector<unsigned short>& a, const std::vector<unsigned short>& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}
