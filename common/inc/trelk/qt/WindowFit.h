#pragma once

class QWidget;

namespace trelk {
namespace qt {

/// Grows a laid-out window downwards, within its maximum height, when its wrapped texts need
/// more height than the window has (a form's fixed starting size would clip them).
void growToFitContents(QWidget* window);

}  // namespace qt
}  // namespace trelk
