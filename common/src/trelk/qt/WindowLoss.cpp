/*
 * Watches the raw XCB events the application receives for a DestroyNotify naming the watched
 * widget's native window, and then runs the given callback later from the event loop. The
 * constructor installs the object as an application-wide native event filter when an application
 * exists, and the destructor removes it again. The filter only observes: it returns false for
 * every event, so Qt still handles each one.
 */
#include "trelk/qt/WindowLoss.h"

#include <QCoreApplication>

#include <xcb/xcb.h>

#include <utility>

namespace trelk::qt {

WindowLossWatch::WindowLossWatch(QWidget& widget, std::function<void()> lost)
    : m_widget(&widget), m_lost(std::move(lost))
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installNativeEventFilter(this);
}

WindowLossWatch::~WindowLossWatch()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
}

bool WindowLossWatch::nativeEventFilter(const QByteArray& eventType, void* message, long*)
{
    if (eventType != "xcb_generic_event_t" || !m_widget)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit of response_type marks an event sent by another client; masking it lets such a
    // sent notification match as well.
    if ((event->response_type & ~0x80) != XCB_DESTROY_NOTIFY)
        return false;
    // Qt forgets the id before it destroys a window of its own: a match is someone else's doing.
    const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
    const WId window = m_widget->internalWinId();
    // A widget with no native window yet has id 0, which must never match.
    if (window != 0 && destroyed->window == window)
        QMetaObject::invokeMethod(&m_context, m_lost, Qt::QueuedConnection);
    return false;
}

}  // namespace trelk::qt
