/*
 * Checks byteCountText against a table of zero, singular, rounded, negative and extreme counts.
 */
#include <gtest/gtest.h>

#include <limits>

#include "account/allowance/ByteCountText.h"

namespace tindrel::account {
namespace {

TEST(ByteCountText, CountsInDecimalUnits) {
  // Decimals grow with the unit: none for KB, one for MB, two from GB on, with trailing zeros
  // dropped. So 1250000 is 1.25 MB and shows as 1.3 MB, while 1024 * 1024 is 1.048576 MB and shows
  // as 1 MB.
  const std::vector<std::pair<qint64, QString>> cases = {
      {0, "Zero KB"},
      {1, "1 byte"},
      {999, "999 bytes"},
      {1000, "1 KB"},
      {1499, "1 KB"},
      {1500, "2 KB"},
      {999499, "999 KB"},
      // Rounding up to 1000 of a unit moves on to the next unit.
      {999999, "1 MB"},
      {1000000, "1 MB"},
      {1250000, "1.3 MB"},
      {1024 * 1024, "1 MB"},
      {1200000000, "1.2 GB"},
      {1234567890, "1.23 GB"},
      {5000000000, "5 GB"},
      {2500000000000, "2.5 TB"},
      {-1500000, "-1.5 MB"},
      {-1, "-1 byte"},
      {std::numeric_limits<qint64>::max(), "9.22 EB"},
      {std::numeric_limits<qint64>::min(), "-9.22 EB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(byteCountText(bytes), text) << bytes;
}

}  // namespace
}  // namespace tindrel::account
