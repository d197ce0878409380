#pragma once
// Qt's own command-line options, which the application object takes out of the argument list
// it is given, each in its one-dash and its two-dash form ("-platform" and "--platform"), as
// Qt 5.15's core, GUI, widgets and X11 platform modules read them. The X11 platform's options
// are taken only where that platform runs; elsewhere Qt leaves them in the list, and the first
// stands where the program looks for its launch URI.

namespace trelk::qt {

/// The index of the first argument after the program's path that is neither one of Qt's options
/// nor the value of one; argc when there is none. Qt takes an option wherever it stands; the
/// program's own argument comes first after any of them.
int firstArgumentPastQtOptions(int argc, const char* const* argv);

}  // namespace trelk::qt
