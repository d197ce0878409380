// main of every desktop test program: the application object exists before any test, as it
// does in the program, on the offscreen platform unless the caller chose another one, and the
// program's dialogs answer the trusted-site and certificate questions.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include <QApplication>

#include "DialogQuestions.h"
#include "RuntimeFolder.h"

// Leaks of the Qt libraries themselves, kept until exit by design (the offscreen platform's
// screens, the Wayland platform's proxies); read by LeakSanitizer in sanitized builds and
// unused otherwise.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:libwayland-client.so\n"
           "leak:libfontconfig.so\n";
}

int main(int argc, char** argv)
{
    // The program ignores it too: a daemon that quits while a request is written must fail
    // the write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Test traffic stays on loopback whatever proxy the environment names.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(name);

    const RuntimeFolder runtime;
    QApplication app(argc, argv);
    trelk::qt::installDialogQuestions();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
