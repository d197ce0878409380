/*
 * Wraps the process's standard input and output descriptors as the command handler's asio streams
 * on its event loop.
 */
#include "PolicyServerPosixPipe.h"

#include <unistd.h>

#include <boost/make_shared.hpp>

PolicyServerPosixPipe::PolicyServerPosixPipe(const VemraSession& session) : PolicyServerActions(session)
{
    using boost::asio::posix::stream_descriptor;
    m_in = boost::make_shared<stream_descriptor>(m_ioContext, STDIN_FILENO);
    m_out = boost::make_shared<stream_descriptor>(m_ioContext, STDOUT_FILENO);
}
