/*
 * Makes keyboard focus visible in a window. An event filter marks the window as having had focus
 * moved by keyboard each time it is shown. A proxy style draws a focus frame over command-link
 * buttons that have keyboard focus. markKeyboardFocus installs both, and the window owns the
 * filter and the style.
 */
#include "trelk/qt/KeyboardFocusMark.h"

#include <QApplication>
#include <QCommandLinkButton>
#include <QEvent>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>

namespace trelk {
namespace qt {

namespace {

// Showing a window clears its "focus moved by keyboard" state: it is set again as it shows.
class FocusMovedOnShow : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType())
            static_cast<QWidget*>(watched)->setAttribute(Qt::WA_KeyboardFocusChange);
        return false;
    }
};

// The application's style, with the focus frame drawn over a focused command-link button.
class CommandLinkFocusStyle : public QProxyStyle
{
public:
    // The proxied base is a new style created from the name of the application's current style, so
    // the proxy holds its own instance.
    CommandLinkFocusStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->objectName())) {}

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        QProxyStyle::drawControl(element, option, painter, widget);
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (element != CE_PushButton || !button || !(button->features & QStyleOptionButton::CommandLinkButton) ||
            !(option->state & State_HasFocus) || !(option->state & State_KeyboardFocusChange))
            return;
        QStyleOptionFocusRect frame;
        // Copies the base option's state, rect and palette into the focus-rect option before its
        // rect is narrowed to the button's focus area.
        frame.QStyleOption::operator=(*option);
        frame.rect = subElementRect(SE_PushButtonFocusRect, button, widget);
        drawPrimitive(PE_FrameFocusRect, &frame, painter, widget);
    }
};

}  // namespace

void markKeyboardFocus(QWidget* window)
{
    window->installEventFilter(new FocusMovedOnShow(window));
    auto* style = new CommandLinkFocusStyle;
    style->setParent(window);
    // Only command-link buttons already in the window get the style; buttons added later keep
    // their own.
    for (QCommandLinkButton* button : window->findChildren<QCommandLinkButton*>())
        button->setStyle(style);
}

}  // namespace qt
}  // namespace trelk
