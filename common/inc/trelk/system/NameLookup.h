#pragma once
// A host name's addresses, looked up with a deadline. getaddrinfo has none: a resolver that
// does not answer, or a hosts file that cannot be read (a FIFO, a stalled network file system),
// holds its caller for as long as it takes, which may be for ever. The lookup runs in a thread
// of its own that the caller waits for until the deadline; a lookup that has not finished by
// then is left to that thread, which owns everything it uses and is never waited for: it ends
// with its lookup, or with the process. It keeps the signal mask of the thread that started it.

#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

namespace trelk::system {

/// One address that a lookup found, as connect(2) takes it.
struct FoundAddress {
    int family = AF_UNSPEC;
    sockaddr_storage address{};
    socklen_t length = 0;
};

/// What a lookup came to.
struct NameLookup {
    enum class Outcome {
        Found,     ///< addresses holds at least one address, in getaddrinfo's order.
        Failed,    ///< failure says why (gai_strerror's text, or no thread to look it up in).
        TimedOut,  ///< the deadline came first.
    };
    Outcome outcome = Outcome::Failed;
    std::vector<FoundAddress> addresses;
    std::string failure;
};

/// getaddrinfo(host, service, hints), waited for until deadline.
NameLookup lookUpName(const std::string& host, const std::string& service, const addrinfo& hints,
                      std::chrono::steady_clock::time_point deadline);

}  // namespace trelk::system
