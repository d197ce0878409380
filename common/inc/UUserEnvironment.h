#pragma once
// The few facts about the running process that the per-user folder, the log configuration
// and the file log depend on: where the home folder is, who we run as, and what time it is.
// They are reached through one replaceable object so that tests can play root or an
// ordinary user, move the home folder and fix the clock without privileges or waiting.

#include <string>
#include <sys/time.h>
#include <sys/types.h>

class UUserEnvironment {
public:
    virtual ~UUserEnvironment() = default;

    // The HOME variable; false when it is unset.
    virtual bool GetHomeVariable(std::string& home);
    // The home directory of the real user's password entry; false when there is none.
    virtual bool GetPasswordHome(std::string& home);
    // The identity that decides the root-only rules (no configuration written, log mode 0644).
    virtual uid_t GetEffectiveUid();
    virtual gid_t GetEffectiveGid();
    // Wall-clock time with microseconds.
    virtual void GetTime(struct timeval& now);
};

// The environment in force: the system's own unless a test installed another.
UUserEnvironment& SGetUserEnvironment();

// Installs env (null restores the system's) and returns the one it replaces. Not
// synchronised: install before other threads log.
UUserEnvironment* SSetUserEnvironment(UUserEnvironment* env);

// The home folder: HOME when it is set (also when empty), else the home field of the real
// user's password entry when it is not empty. False when there is none.
bool SGetHomeFolder(std::string& home);
// The same, empty when there is none.
std::string SGetHomeFolder();
