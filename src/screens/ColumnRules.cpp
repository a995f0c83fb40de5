#include "screens/ColumnRules.h"

namespace tindrel::screens {

ColumnArrangement arrangeColumns(double available, double sideWidth, double spacing,
                                 double mainMinimum) {
  // A width not yet laid out (zero or negative) reads as narrow: stacked is the layout that
  // cannot cut anything off.
  return available >= mainMinimum + spacing + sideWidth ? ColumnArrangement::sideBySide
                                                        : ColumnArrangement::stacked;
}

}  // namespace tindrel::screens
