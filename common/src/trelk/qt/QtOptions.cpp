#include "trelk/qt/QtOptions.h"

#include <cstring>

namespace trelk::qt {

namespace {

/// What a Qt option takes after it.
enum class Takes {
    Nothing,
    Value,           ///< the next argument, if any: a last one is Qt's too
    ValueWhenGiven,  ///< the next argument; a last one is left to the program
};

struct QtOption {
    const char* name;  ///< without its dashes
    Takes takes;
};

constexpr QtOption kQtOptions[] = {
    {"platform", Takes::Value},
    {"platformpluginpath", Takes::Value},
    {"platformtheme", Takes::Value},
    {"plugin", Takes::Value},
    {"qwindowgeometry", Takes::Value},
    {"qwindowicon", Takes::Value},
    {"qwindowtitle", Takes::Value},
    {"qmljsdebugger", Takes::ValueWhenGiven},
    {"session", Takes::ValueWhenGiven},
    {"style", Takes::ValueWhenGiven},
    {"stylesheet", Takes::ValueWhenGiven},
    {"reverse", Takes::Nothing},
    {"testability", Takes::Nothing},
    {"widgetcount", Takes::Nothing},
    {"qdebug", Takes::Nothing},  // both kept by Qt for old command lines, with no effect
    {"qdevel", Takes::Nothing},
    // The X11 platform's; there "geometry", "icon" and "title" stand for the "qwindow" ones.
    {"geometry", Takes::Value},
    {"icon", Takes::Value},
    {"title", Takes::Value},
    {"display", Takes::ValueWhenGiven},
    {"name", Takes::ValueWhenGiven},
    {"visual", Takes::ValueWhenGiven},
    {"nograb", Takes::Nothing},
    {"dograb", Takes::Nothing},
};

/// The options that Qt also reads as one argument, "-style=fusion".
constexpr const char* kQtOptionsWithEquals[] = {"qmljsdebugger", "style", "stylesheet"};

/// The number of arguments that the Qt option at argv[index] spans, its value included; 0 when
/// argv[index] is none of Qt's.
int qtOptionLength(int argc, const char* const* argv, int index)
{
    const char* argument = argv[index];
    if (argument[0] != '-')
        return 0;
    const char* name = argument + (argument[1] == '-' ? 2 : 1);
    for (const QtOption& option : kQtOptions) {
        if (std::strcmp(name, option.name) != 0)
            continue;
        switch (option.takes) {
        case Takes::Nothing:
            return 1;
        case Takes::Value:
            return 2;
        case Takes::ValueWhenGiven:
            return index + 1 < argc ? 2 : 0;
        }
    }
    for (const char* option : kQtOptionsWithEquals) {
        const size_t length = std::strlen(option);
        if (std::strncmp(name, option, length) == 0 && name[length] == '=')
            return 1;
    }
    return 0;
}

}  // namespace

int firstArgumentPastQtOptions(int argc, const char* const* argv)
{
    int index = 1;
    while (index < argc) {
        const int length = qtOptionLength(argc, argv, index);
        if (length == 0)
            return index;
        index += length;
    }
    return argc;
}

}  // namespace trelk::qt
