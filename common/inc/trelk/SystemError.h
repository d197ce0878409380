// A failed system call as an exception: the caller's message and the errno value, whose
// what() reads "<message>: <system text>".
#pragma once

#include <string>

#include <boost/system/system_error.hpp>

namespace trelk {

class SystemError : public boost::system::system_error
{
public:
    SystemError(const std::string& message, int errorValue);
    ~SystemError() override;
};

}  // namespace trelk
