#include "app/files/PopoverPlacement.h"

#include <algorithm>

namespace tindrel::app {

namespace {

// Keeps [start, start + length) inside [margin, extent - margin]; a popover longer than the
// window starts at the margin, so its top or leading part (its title) stays in view.
double clampInto(double start, double length, double extent, double margin) {
  const double last = extent - margin - length;
  return std::max(margin, std::min(start, last));
}

}  // namespace

PopoverPlacement placePopover(const QRectF& anchor, const QSizeF& popover, const QSizeF& window,
                              double gap, double margin) {
  const double width = popover.width();
  const double height = popover.height();
  const double centredY =
      clampInto(anchor.center().y() - height / 2, height, window.height(), margin);

  const double trailingX = anchor.right() + gap;
  if (trailingX + width <= window.width() - margin) {
    return {{trailingX, centredY}, PopoverSide::trailing};
  }
  const double leadingX = anchor.left() - gap - width;
  if (leadingX >= margin) {
    return {{leadingX, centredY}, PopoverSide::leading};
  }
  // Neither side has room: under the button, its trailing edge lined up with the button's.
  const double x = clampInto(anchor.right() - width, width, window.width(), margin);
  const double belowY = anchor.bottom() + gap;
  if (belowY + height <= window.height() - margin) {
    return {{x, belowY}, PopoverSide::below};
  }
  const double aboveY = anchor.top() - gap - height;
  if (aboveY >= margin) {
    return {{x, aboveY}, PopoverSide::above};
  }
  return {{x, clampInto(belowY, height, window.height(), margin)}, PopoverSide::below};
}

}  // namespace tindrel::app
