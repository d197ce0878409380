/*
 * Makes a window taller, never shorter, so its layout's contents fit at the current width, capped
 * at the window's maximum height; a window without a layout is left alone.
 */
#include "trelk/qt/WindowFit.h"

#include <QLayout>
#include <QWidget>

namespace trelk {
namespace qt {

void growToFitContents(QWidget* window)
{
    QLayout* layout = window->layout();
    if (!layout)
        return;
    // Activated first so the sizes asked for next reflect the current contents.
    layout->activate();
    // A layout whose height depends on width is asked at the window's current width; any other
    // gives its plain size hint.
    const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(window->width())
                                                   : layout->totalSizeHint().height();
    if (needed > window->height())
        window->resize(window->width(), qMin(needed, window->maximumHeight()));
}

}  // namespace qt
}  // namespace trelk
