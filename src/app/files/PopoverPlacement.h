#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace tindrel::app {

// Where a popover attached to a button goes, in the window's coordinates. It opens beside the
// button on the trailing side; where that would run past the window's edge it flips to the
// leading side, and where neither side has room it drops below the button (or above it, when
// below has no room either). It is then kept `margin` inside the window, so every part of it
// stays in reach, whatever the window's size.
enum class PopoverSide { trailing, leading, below, above };

struct PopoverPlacement {
  QPointF position;
  PopoverSide side = PopoverSide::trailing;

  friend bool operator==(const PopoverPlacement&, const PopoverPlacement&) = default;
};

inline constexpr double kPopoverGap = 6;
inline constexpr double kPopoverMargin = 8;

PopoverPlacement placePopover(const QRectF& anchor, const QSizeF& popover, const QSizeF& window,
                              double gap = kPopoverGap, double margin = kPopoverMargin);

}  // namespace tindrel::app
