/*
 * Builds a Boost system_error from a message and a numeric code in the system category.
 */
#include "trelk/SystemError.h"

namespace trelk {

SystemError::SystemError(const std::string& message, int errorValue)
    : boost::system::system_error(boost::system::error_code(errorValue, boost::system::system_category()), message)
{
}

SystemError::~SystemError() = default;

}  // namespace trelk
