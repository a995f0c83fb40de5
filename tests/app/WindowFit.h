#pragma once

#include <QString>
#include <QStringList>
#include <optional>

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

// Measures once the layout has settled. Facts read off the GUI thread (a file's kind and size) lay
// a view out again when they arrive, so a state counts as settled once nothing lies outside, or
// stays so for a few seconds.
WindowFit measureSettledWindowFit(QQuickWindow& window);

// The screenshot tools' command line, "[--check] [FOLDER]": where the pictures go (empty: not
// saved) and whether each state is measured. Nothing when it asks for neither, or for more.
struct ShotArguments {
  QString folder;
  bool measure = false;
};
std::optional<ShotArguments> shotArguments(int argc, char** argv);

}  // namespace tindrel::testing
