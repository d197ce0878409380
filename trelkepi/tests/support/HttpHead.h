// Reading a recorded request head in the tests.
#pragma once

#include <string>

namespace testsupport {

/// The value of the header name in a recorded request head; "<none>" when it has none.
inline std::string headerOf(const std::string& head, const std::string& name)
{
    const std::string key = "\r\n" + name + ": ";
    const size_t at = head.find(key);
    if (at == std::string::npos)
        return "<none>";
    const size_t start = at + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
}

}  // namespace testsupport
