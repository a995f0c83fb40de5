#pragma once

namespace tindrel::screens {

// The two-column layouts of the transfer screens: a main column that takes what is left and a
// side column of fixed width. Where both do not fit, the side column goes under the main one at
// full width, so neither is squeezed until its words break inside.

// The least width the main column keeps beside a side column: its buttons, file rows and the
// 22-point title fit on their lines.
inline constexpr double kMainColumnMinimum = 420;
// The side column of the connected panel, the connect page and the PIN panels.
inline constexpr double kSideColumnWidth = 220;
inline constexpr double kColumnSpacing = 16;

enum class ColumnArrangement { sideBySide, stacked };

// `available` is the width both columns share; `sideWidth` the side column's fixed width.
ColumnArrangement arrangeColumns(double available, double sideWidth = kSideColumnWidth,
                                 double spacing = kColumnSpacing,
                                 double mainMinimum = kMainColumnMinimum);

}  // namespace tindrel::screens
