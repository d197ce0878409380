#pragma once
// How deep the elements of a document nest, as the property tree's XML reader would meet
// them. That reader (rapidxml) descends one call per open element, so a document nested deeply
// enough overflows the stack; reading the depth first, without recursion, lets a caller
// refuse such a document before the reader sees it.

#include <cstddef>
#include <string>

namespace trelk {

/// Whether no element of text opens deeper than maxDepth levels, counted as the property
/// tree's reader walks the text with its default flags: up to the first NUL, with comments,
/// CDATA, declarations, processing instructions and DOCTYPE skipped as it skips them and quoted
/// attribute values read as it reads them. Where that reader would stop with an error, the
/// count stops too (the reader goes no deeper either). Linear in the text; never recursive.
bool SXmlDepthWithin(const std::string& text, size_t maxDepth);

}  // namespace trelk
