#include "InstallFolderLock.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

namespace {

// flock has no time limit of its own: the wait asks again, at growing intervals up to this
// one, which is short beside an installation (tar runs twice on the package).
constexpr std::chrono::milliseconds kLongestPause{50};

} // namespace

std::string InstallFolderLock::PathFor(const std::string& folder)
{
    const size_t end = folder.find_last_not_of('/');
    return end == std::string::npos ? std::string() : folder.substr(0, end + 1) + ".lock";
}

InstallFolderLock::Outcome InstallFolderLock::Acquire(const std::string& folder, std::chrono::milliseconds wait)
{
    m_fd.reset();
    const std::string path = PathFor(folder);
    if (path.empty()) {
        errno = EINVAL;
        return Outcome::FAILED;
    }
    boost::system::error_code error;
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path(), error);
    // Reading is enough for flock; O_NONBLOCK keeps a named pipe planted there from blocking
    // the open.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd.valid())
        return Outcome::FAILED;
    struct stat info;
    if (::fstat(fd.get(), &info) != 0)
        return Outcome::FAILED;
    if (!S_ISREG(info.st_mode)) {
        errno = EINVAL;
        return Outcome::FAILED;
    }

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + wait;
    std::chrono::milliseconds pause{1};
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            m_fd = std::move(fd);
            return Outcome::HELD;
        }
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return Outcome::FAILED;
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return Outcome::BUSY;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, kLongestPause);
    }
}
