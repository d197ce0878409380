// Every stream type the daemon's command handler runs on, instantiated here and only here: a
// new stream variant adds its line.
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/shared_ptr.hpp>

#include "PolicyServerActionsImpl.h"
#include "RecurringChecksImpl.h"

template class PolicyServerActions<boost::shared_ptr<boost::asio::posix::stream_descriptor> >;
template class PolicyServerActions<boost::shared_ptr<boost::asio::local::stream_protocol::socket> >;
