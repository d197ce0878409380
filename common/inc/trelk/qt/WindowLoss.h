// A window whose native window another client of the display destroyed (XDestroyWindow from
// any X client): Qt does not notice, the widget stays visible to the program, and a modal loop
// over it would wait for ever for an answer from a window nobody can see.
//
// Main thread only.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace trelk::qt {

/// While it lives, calls lost (queued to the event loop) once the native window of widget has
/// been destroyed by someone else than Qt. It sees the X11 platform's windows (xcb) only; a
/// Wayland surface belongs to its client alone.
class WindowLossWatch : public QAbstractNativeEventFilter
{
public:
    WindowLossWatch(QWidget& widget, std::function<void()> lost);
    ~WindowLossWatch() override;
    WindowLossWatch(const WindowLossWatch&) = delete;
    WindowLossWatch& operator=(const WindowLossWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

private:
    QPointer<QWidget> m_widget;
    std::function<void()> m_lost;
    /// The queued call's context: gone with the watch, it takes the call back.
    QObject m_context;
};

}  // namespace trelk::qt
