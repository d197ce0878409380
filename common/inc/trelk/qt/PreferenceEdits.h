#pragma once
// Text edits that take the program's URL scheme out of browser preference files. Each edit
// removes exactly the scheme's entry and leaves every other byte of the file as it was (a
// browser's own formatting, key order and number spelling stay), and answers whether it
// removed something. Where the text is not well-formed, or the result would not be, an edit
// changes nothing and throws std::runtime_error with the reason.

#include "trelk/qt/JsonWellFormed.h"

#include <string>

namespace trelk {
namespace qt {

/// In the first object that is the value of a member named `key` (at any depth), removes the
/// member named `scheme` together with one separating comma. The text is read as JSON
/// (strings and nesting respected).
bool removeJsonSchemeEntry(std::string& text, const std::string& scheme, const std::string& key);

/// Removes, in a Firefox "mimeTypes.rdf", the scheme's description, its handler description
/// and its list entry (the first of each), with the line break after each and the
/// indentation before it. Unchanged unless the result is well-formed XML.
bool removeRdfSchemeEntries(std::string& text, const std::string& scheme);

/// Removes the first element whose start tag begins with `start`: a self-closing one up to
/// its ">", any other through its matching closing tag `end` (nested elements of the same
/// name counted; when `end` is empty, "</" + the element's name + ">"). One whitespace
/// character after the element and up to `leadingBlanks` whitespace characters before it
/// (never the text's first character) go too. False when there is no such element or it is
/// not closed.
bool removeXmlElement(std::string& text, const std::string& start, const std::string& end, int leadingBlanks);

/// Whether the text is well-formed XML (Qt's reader). For JSON see JsonWellFormed.h.
bool isWellFormedXml(const std::string& text);

}  // namespace qt
}  // namespace trelk
