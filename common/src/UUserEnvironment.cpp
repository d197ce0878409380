/*
 * Looks up the user's home folder, IDs and the current time through a replaceable
 * UUserEnvironment. SGetUserEnvironment returns the one installed with SSetUserEnvironment, or
 * else a process-wide default. SGetHomeFolder asks HOME first and falls back to the password entry
 * of the real user ID.
 */
#include "UUserEnvironment.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

bool UUserEnvironment::GetHomeVariable(std::string& home)
{
    const char* value = std::getenv("HOME");
    if (value == nullptr)
        return false;
    home = value;
    return true;
}

bool UUserEnvironment::GetPasswordHome(std::string& home)
{
    // The sysconf hint may be -1; 4096 is used then. The buffer doubles for as long as the lookup
    // reports ERANGE.
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
    struct passwd entry;
    struct passwd* found = nullptr;
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    // This covers both a missing entry and any other lookup error.
    if (found == nullptr || found->pw_dir == nullptr)
        return false;
    home = found->pw_dir;
    return true;
}

uid_t UUserEnvironment::GetEffectiveUid()
{
    return geteuid();
}

gid_t UUserEnvironment::GetEffectiveGid()
{
    return getegid();
}

void UUserEnvironment::GetTime(struct timeval& now)
{
    gettimeofday(&now, nullptr);
}

namespace {
UUserEnvironment& SystemEnvironment()
{
    // Never destroyed: logs written by other static destructors may still ask for it.
    static UUserEnvironment* system = new UUserEnvironment;
    return *system;
}
UUserEnvironment* g_installed = nullptr;
}

UUserEnvironment& SGetUserEnvironment()
{
    return g_installed != nullptr ? *g_installed : SystemEnvironment();
}

// Only the pointer is stored; the caller keeps ownership. Passing null restores the default.
UUserEnvironment* SSetUserEnvironment(UUserEnvironment* env)
{
    UUserEnvironment* previous = g_installed;
    g_installed = env;
    return previous;
}

bool SGetHomeFolder(std::string& home)
{
    UUserEnvironment& env = SGetUserEnvironment();
    // An entry without a home field names no folder: "" would put ours at the root.
    return env.GetHomeVariable(home) || (env.GetPasswordHome(home) && !home.empty());
}

std::string SGetHomeFolder()
{
    std::string home;
    return SGetHomeFolder(home) ? home : std::string();
}
