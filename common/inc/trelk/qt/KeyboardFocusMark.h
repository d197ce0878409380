#pragma once
// A question whose answer a stray key press must not pick unseen shows where the keyboard
// focus is from the moment it opens. Two things hide it otherwise: a window shown afresh
// counts as "focus not yet moved by keyboard", for which styles draw no focus frame, and
// some styles (Fusion among them) draw none on a command-link button at all.

class QWidget;

namespace trelk {
namespace qt {

/// From now on the window's focused command-link button, and any other focused control the
/// style marks, shows its focus frame whenever the window is shown.
void markKeyboardFocus(QWidget* window);

}  // namespace qt
}  // namespace trelk
