#pragma once

#include <QString>
#include <QStringList>

class QQuickWindow;

namespace tindrel::testing {

// What a person cannot see or reach in a window as it is laid out now.
struct WindowFit {
  // Texts, controls, images and pointer areas that lie, wholly or in part, where the window does
  // not show them and no scrolling brings them: outside the window, or outside a clipping item
  // that does not scroll that way. A text wider than its own box counts too: it spills over what
  // lies beside it, or is cut by the window's edge; and so does a control's label cut short.
  // One line for each.
  QStringList outside;
  // Other texts shortened with an ellipsis. Views elide on purpose only what can be any length
  // (file, device and folder names): these are for a person to read over, not faults.
  QStringList elided;
};

// Walks the window's visible items. The window must have drawn a frame at its current size, so
// that its layouts are placed.
WindowFit measureWindowFit(QQuickWindow& window);

}  // namespace tindrel::testing
