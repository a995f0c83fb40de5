#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>

class QQuickWindow;

namespace tindrel::testing {

// What a person cannot see or reach in a window as it is laid out now.
struct WindowFit {
  // Texts, controls, images and pointer areas that lie, wholly or in part, where the window does
  // not show them and no scrolling brings them: outside the window, or outside a clipping item
  // that does not scroll that way. A text wider or taller than its own box counts too: it spills
  // over what lies beside or below it, or is cut where the box clips; so does a text partly
  // hidden under something drawn after it, and a control's label or a heading cut short; and
  // an open popover lying over the control that opened it. One line for each.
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

// The room the window gives its page at a window size: the page column's width (the window less
// the sidebar, 198 wide with 10 around it, less the page's margins of 26 a side, at most 1080)
// and the page area's height (the window less the header bar, 46 high with 10 above it). The
// transfer screens rendered on their own are laid out in this room, so they are measured at the
// widths the window gives them; the window's own check holds the window to it.
QSize pageRoom(QSize window);

// Where the window puts its page area (which scrolls and clips) and, inside it, its page column
// (22 below the area's top, centred once the area is wider than the widest page): the transfer
// screens' popovers are rendered with the screen in that place, in a window of that size, so they
// have the room around the page that the window gives them.
QRect pageArea(QSize window);
QRect pageColumn(QSize window);

// The screenshot tools' command line, "[--check] [FOLDER]": where the pictures go (empty: not
// saved) and whether each state is measured. Nothing when it asks for neither, or for more.
struct ShotArguments {
  QString folder;
  bool measure = false;
};
std::optional<ShotArguments> shotArguments(int argc, char** argv);

}  // namespace tindrel::testing
