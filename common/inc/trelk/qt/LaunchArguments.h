// The desktop program's command line, kept out of /proc/<pid>/cmdline: the launch URI holds
// the gateway session identifier (and a one-time code or token), and every local user can read
// a process's argument vector for as long as it runs.
#pragma once

#include <string>
#include <vector>

namespace trelk::qt {

class LaunchArguments
{
public:
    /// Copies the arguments, then overwrites in place every one after the program's path that
    /// is no option (a launch URI never starts with "-"). Run it before anything reads argv.
    LaunchArguments(int argc, char** argv);
    LaunchArguments(const LaunchArguments&) = delete;
    LaunchArguments& operator=(const LaunchArguments&) = delete;

    /// Puts text in the place of the first argument after the program's path, in the copy
    /// only (a launch URI that came on another way than the command line).
    void replaceFirst(std::string text);

    /// The copy, for the application object, which keeps both references for its life.
    int& argc() { return m_argc; }
    char** argv() { return m_pointers.data(); }

private:
    std::vector<std::string> m_texts;
    std::vector<char*> m_pointers;  // into m_texts, ended by a null pointer
    int m_argc = 0;
};

}  // namespace trelk::qt
