#include "trelk/qt/SessionBusAddress.h"

#include "str_helper.h"

#include <algorithm>

namespace trelk::qt {

namespace {

constexpr char kAddressSeparator = ';';
constexpr char kParameterSeparator = ',';

/// The bytes a value may hold as they are; every other byte stands %-escaped, as two hexadecimal
/// digits of either case.
bool standsAsItIs(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' ||
           c == '/' || c == '.' || c == '\\' || c == '*';
}

/// text cut at each separator. A separator at the very end ends the last piece and starts no
/// empty one; every other piece may be empty.
std::vector<std::string_view> pieces(std::string_view text, char separator)
{
    std::vector<std::string_view> cut;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(separator, from);
        cut.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos)
            break;
        from = at + 1;
    }
    if (cut.size() > 1 && cut.back().empty())
        cut.pop_back();
    return cut;
}

/// value with its escapes undone; nothing when it holds a byte that had to be escaped, or an
/// escape without two hexadecimal digits.
std::optional<std::string> unescaped(std::string_view value)
{
    std::string plain;
    for (size_t i = 0; i < value.size(); ++i) {
        if (standsAsItIs(value[i])) {
            plain += value[i];
            continue;
        }
        if (value[i] != '%' || value.size() - i < 3)
            return std::nullopt;
        unsigned char high = 0;
        unsigned char low = 0;
        if (!SHexDigitValue(value[i + 1], &high) || !SHexDigitValue(value[i + 2], &low))
            return std::nullopt;
        plain += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return plain;
}

/// value as a list holds it: every byte that may not stand as it is %-escaped.
std::string escaped(const std::string& value)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const char c : value) {
        if (standsAsItIs(c)) {
            text += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            text += {'%', kDigits[byte >> 4], kDigits[byte & 0xf]};
        }
    }
    return text;
}

std::optional<BusAddress> readAddress(std::string_view text)
{
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    BusAddress address;
    address.text = std::string(text);
    address.transport = std::string(text.substr(0, colon));
    const std::string_view parameters = text.substr(colon + 1);
    if (parameters.empty())
        return address;
    for (const std::string_view parameter : pieces(parameters, kParameterSeparator)) {
        const size_t equals = parameter.find('=');
        if (equals == std::string_view::npos || equals == 0 || equals + 1 == parameter.size())
            return std::nullopt;
        std::optional<std::string> value = unescaped(parameter.substr(equals + 1));
        if (!value)
            return std::nullopt;
        address.parameters.emplace_back(std::string(parameter.substr(0, equals)), std::move(*value));
    }
    return address;
}

}  // namespace

const std::string* BusAddress::parameter(std::string_view key) const
{
    for (const auto& [name, value] : parameters)
        if (name == key)
            return &value;
    return nullptr;
}

std::optional<std::vector<BusAddress>> readBusAddresses(std::string_view list)
{
    if (list.empty())
        return std::nullopt;
    std::vector<BusAddress> addresses;
    for (const std::string_view text : pieces(list, kAddressSeparator)) {
        std::optional<BusAddress> address = readAddress(text);
        if (!address)
            return std::nullopt;
        addresses.push_back(std::move(*address));
    }
    return addresses;
}

BusAddress unixSocketAddress(const std::string& path)
{
    return withParameter(BusAddress{std::string(), "unix", {}}, "path", path);
}

BusAddress withParameter(BusAddress address, const std::string& key, const std::string& value)
{
    const auto named = std::find_if(address.parameters.begin(), address.parameters.end(),
                                    [&key](const auto& parameter) { return parameter.first == key; });
    if (named != address.parameters.end())
        named->second = value;
    else
        address.parameters.emplace_back(key, value);
    address.text = address.transport + ':';
    for (const auto& [name, plain] : address.parameters) {
        if (&name != &address.parameters.front().first)
            address.text += kParameterSeparator;
        address.text += name + '=' + escaped(plain);
    }
    return address;
}

}  // namespace trelk::qt
