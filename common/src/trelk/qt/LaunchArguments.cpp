/*
 * Keeps its own copy of argv with a null-terminated pointer array, then overwrites each original
 * argument not starting with '-' with asterisks of the same length.
 */
#include "trelk/qt/LaunchArguments.h"

#include <cstring>
#include <utility>

namespace trelk::qt {

LaunchArguments::LaunchArguments(int argc, char** argv) : m_texts(argv, argv + argc), m_argc(argc)
{
    for (std::string& text : m_texts)
        m_pointers.push_back(text.data());
    m_pointers.push_back(nullptr);
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-')
            std::memset(argv[i], '*', std::strlen(argv[i]));
}

void LaunchArguments::replaceFirst(std::string text)
{
    // With fewer than two arguments, index 1 of m_pointers is the null terminator.
    if (m_argc < 2)
        return;
    m_texts[1] = std::move(text);
    m_pointers[1] = m_texts[1].data();
}

}  // namespace trelk::qt
