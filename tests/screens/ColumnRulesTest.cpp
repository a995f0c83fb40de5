#include <gtest/gtest.h>

#include "screens/ColumnRules.h"

namespace tindrel::screens {
namespace {

TEST(ColumnRulesTest, TheSideColumnGoesUnderTheMainOneWhereBothDoNotFit) {
  struct Case {
    const char* name;
    double available;
    double sideWidth;
    ColumnArrangement expected;
  };
  // 420 for the main column, 16 between, the side column's own width.
  const Case cases[] = {
      {"wide window", 1000, 220, ColumnArrangement::sideBySide},
      {"exactly enough", 656, 220, ColumnArrangement::sideBySide},
      {"one point short", 655, 220, ColumnArrangement::stacked},
      // The 760-wide window leaves about 500 beside its sidebar: the side column was squeezed
      // to 85 and broke its words inside.
      {"760-wide window", 500, 220, ColumnArrangement::stacked},
      {"a narrower side card fits sooner", 606, 170, ColumnArrangement::sideBySide},
      {"the wider cable card does not", 606, 202, ColumnArrangement::stacked},
      {"not laid out yet", 0, 220, ColumnArrangement::stacked},
      {"negative", -10, 220, ColumnArrangement::stacked},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(arrangeColumns(c.available, c.sideWidth), c.expected) << c.name;
  }
}

TEST(ColumnRulesTest, TheMainColumnsMinimumAndTheSpacingCount) {
  EXPECT_EQ(arrangeColumns(kMainColumnMinimum + kColumnSpacing + kSideColumnWidth),
            ColumnArrangement::sideBySide);
  EXPECT_EQ(arrangeColumns(kMainColumnMinimum + kSideColumnWidth), ColumnArrangement::stacked);
  EXPECT_EQ(arrangeColumns(500, 220, 0, 280), ColumnArrangement::sideBySide);
  EXPECT_EQ(arrangeColumns(500, 220, 16, 280), ColumnArrangement::stacked);
}

}  // namespace
}  // namespace tindrel::screens
