#pragma once

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/shared_ptr.hpp>

#include "PolicyServerActions.h"

// The command handler on the process's standard input (requests) and output (replies).
class PolicyServerPosixPipe : public PolicyServerActions<boost::shared_ptr<boost::asio::posix::stream_descriptor> > {
public:
    // Takes descriptors 0 and 1 into the event loop; throws boost::system::system_error
    // ("assign") when the loop cannot take one. They are closed with the object.
    explicit PolicyServerPosixPipe(const VemraSession& session);
};
