/*
 * Resolves a host and service with getaddrinfo on a detached thread so that the caller can give up
 * at a deadline. The caller and the thread share one reference-counted SharedLookup. The thread
 * stores its copied answer under the lock and signals, while the caller waits until done or the
 * deadline. A thread that finishes late still stores its answer, and the shared state goes away
 * once both references are gone.
 */
#include "trelk/system/NameLookup.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace trelk::system {

namespace {

/// What the looking thread and the caller share: the thread holds it for as long as it runs,
/// the caller for as long as it waits. The lock covers done and result.
struct SharedLookup {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    NameLookup result;
};

/// getaddrinfo's answer, copied out of its list.
NameLookup lookUp(const std::string& host, const std::string& service, const addrinfo& hints)
{
    NameLookup lookup;
    addrinfo* found = nullptr;
    const int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (error != 0) {
        lookup.failure = gai_strerror(error);
        return lookup;
    }
    for (const addrinfo* each = found; each != nullptr; each = each->ai_next) {
        // An address longer than sockaddr_storage is dropped rather than copied past the end of
        // the field.
        if (each->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        FoundAddress address;
        address.family = each->ai_family;
        address.length = each->ai_addrlen;
        std::memcpy(&address.address, each->ai_addr, each->ai_addrlen);
        lookup.addresses.push_back(address);
    }
    freeaddrinfo(found);
    // A successful call whose every address was dropped still reports a failure, and outcome keeps
    // its default.
    if (lookup.addresses.empty())
        lookup.failure = "no address";
    else
        lookup.outcome = NameLookup::Outcome::Found;
    return lookup;
}

}  // namespace

NameLookup lookUpName(const std::string& host, const std::string& service, const addrinfo& hints,
                      std::chrono::steady_clock::time_point deadline)
{
    auto shared = std::make_shared<SharedLookup>();
    try {
        // The thread gets its own copies of host, service and hints plus a share of the state, so
        // it may outlive this call and the caller's arguments.
        std::thread([shared, host, service, hints] {
            NameLookup result = lookUp(host, service, hints);
            const std::lock_guard<std::mutex> held(shared->lock);
            shared->result = std::move(result);
            shared->done = true;
            shared->finished.notify_one();
        }).detach();
    } catch (const std::system_error& error) {
        NameLookup none;
        none.failure = std::string("no thread to look the name up in: ") + error.what();
        return none;
    }
    std::unique_lock<std::mutex> held(shared->lock);
    // The predicate covers spurious wakeups and a notify sent before the wait began. On timeout
    // the thread keeps running, and its answer is later discarded.
    if (!shared->finished.wait_until(held, deadline, [&shared] { return shared->done; })) {
        NameLookup late;
        late.outcome = NameLookup::Outcome::TimedOut;
        return late;
    }
    return std::move(shared->result);
}

}  // namespace trelk::system
