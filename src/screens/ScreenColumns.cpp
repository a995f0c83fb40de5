/*
 * Passes the shared column width, spacing and fit decision on to QML, reducing the arrangement to
 * a yes or no.
 */
#include "screens/ScreenColumns.h"

#include "screens/ColumnRules.h"

namespace tindrel::screens {

qreal ScreenColumns::sideWidth() const { return kSideColumnWidth; }

qreal ScreenColumns::spacing() const { return kColumnSpacing; }

bool ScreenColumns::sideBySide(qreal available, qreal sideWidth) const {
  return arrangeColumns(available, sideWidth) == ColumnArrangement::sideBySide;
}

}  // namespace tindrel::screens
