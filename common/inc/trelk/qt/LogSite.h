// Log sites of the desktop program. Its lines name the function by its full signature
// ("bool trelk::qt::EPChecker::RunCheck()"), beside the source-file label of every site:
//
//     EPI_LOG_ERROR("Unknown inspector ID =", m_inspectorId);   // text, ", " and the value
//     EPI_LOG_DETAIL(formatMessage("%1 of %2", done, total));
//
// With more than one argument the first is a formatMessage pattern; values are Qt or common
// texts or numbers (UFormatter.h). Arguments are evaluated only when the line is written.
#pragma once

#include <type_traits>
#include <utility>

#include <QString>

#include "IUErrorLog.h"
#include "UFormatter.h"

namespace trelk::qt::logsite {
template <class T>
decltype(auto) text(T&& value)
{
    if constexpr (std::is_same_v<std::decay_t<T>, QString>)
        return toString(value);  // its UTF-8 text
    else
        return std::forward<T>(value);
}
template <class Value, class... Values>
UFormatter text(const char* pattern, const Value& value, const Values&... values)
{
    return formatMessage(pattern, value, values...);
}
}  // namespace trelk::qt::logsite

#define EPI_LOG_AT(threshold, ...) \
    ULOG_SITE(threshold, __PRETTY_FUNCTION__, ::trelk::qt::logsite::text(__VA_ARGS__))
#define EPI_LOG_ERROR(...) EPI_LOG_AT(::ulog::kError, __VA_ARGS__)
#define EPI_LOG_WARNING(...) EPI_LOG_AT(::ulog::kWarning, __VA_ARGS__)
#define EPI_LOG_DETAIL(...) EPI_LOG_AT(::ulog::kDetail, __VA_ARGS__)
