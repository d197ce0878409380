// RuntimeFolder: Qt keeps a program's runtime files in XDG_RUNTIME_DIR and, where that is not
// set, makes "/tmp/runtime-<user>", which outlives the test program. A test program's main
// holds one of these before its application object: XDG_RUNTIME_DIR, where it is not set,
// names a scratch folder of the program's own for as long as the object lives.
//
//   int main(int argc, char** argv)
//   {
//       const RuntimeFolder runtime;
//       QApplication app(argc, argv);
//       ...
#pragma once

#include <cstdlib>
#include <optional>

#include "support/ScratchFolder.h"

class RuntimeFolder
{
public:
    RuntimeFolder()
    {
        if (std::getenv("XDG_RUNTIME_DIR") != nullptr)
            return;
        m_folder.emplace("trelk-runtime");
        if (m_folder->ok())
            setenv("XDG_RUNTIME_DIR", m_folder->path().c_str(), 1);
    }

    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;

private:
    std::optional<ScratchFolder> m_folder;
};
