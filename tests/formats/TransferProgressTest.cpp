/*
 * Checks how per-file progress adds up to one fraction, and how the list of waiting files is built
 * before a transfer starts. Files are weighted by size, and the result stays at or below 0.999
 * until the whole list is marked complete. Network sizes are optional, but when given they must
 * match the items one to one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "formats/TransferProgress.h"

namespace tindrel::formats {
namespace {

// Sets just the three fields that the fraction cases vary.
TindrelTransferFileProgress file(std::int64_t completed, std::int64_t total, bool complete) {
  TindrelTransferFileProgress progress;
  progress.completedBytes = completed;
  progress.totalBytes = total;
  progress.isComplete = complete;
  return progress;
}

struct FractionCase {
  const char* why;
  std::vector<TindrelTransferFileProgress> files;
  double expected;
};

// A file weighs its total size, or one if that is zero or negative, and a complete file counts in
// full whatever its byte count. An open file is capped at 0.999 of its weight: 500 of 100 bytes
// beside an untouched 100 gives 99.9 / 200 = 0.4995. The sum is capped again, since 1,000,000 /
// 1,000,001 would otherwise exceed 0.999. An empty list gives 0 and no division by zero. In the
// largest case the two totals together do not fit in 64 signed bits.
TEST(TransferProgressTest, OverallFractionWeighsFilesAndOnlyReachesOneWhenAllComplete) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::vector<FractionCase> cases = {
      {"no files", {}, 0},
      {"all bytes but open", {file(100, 100, false)}, 0.999},
      {"marked complete", {file(100, 100, true)}, 1},
      {"complete without bytes counted", {file(0, 100, true)}, 1},
      {"weighted by size", {file(500, 1000, false), file(0, 3000, false)}, 0.125},
      {"empty files weigh one", {file(0, 0, false), file(0, 0, true)}, 0.5},
      {"every empty file complete", {file(0, 0, true), file(0, 0, true)}, 1},
      {"overcount is capped per file", {file(500, 100, false), file(0, 100, false)}, 0.4995},
      {"complete beside open", {file(0, 100, true), file(50, 100, false)}, 0.75},
      {"nearly done is capped overall", {file(0, 1'000'000, true), file(0, 1, false)}, 0.999},
      {"negative total weighs one and counts nothing", {file(5, -5, false), file(0, 0, true)}, 0.5},
      {"negative count does not go below empty", {file(-50, 100, false)}, 0},
      {"largest sizes", {file(kMax / 2, kMax, false), file(0, kMax, true)}, 0.75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_DOUBLE_EQ(TindrelTransferProgress::overallFraction(c.files), c.expected);
    // The member function must agree with the static one. The outer parentheses protect the comma
    // inside the braces from the macro.
    EXPECT_DOUBLE_EQ((TindrelTransferProgress{"Sending", c.files}.overallFraction()), c.expected);
  }
}

// Ids are positions in the list. Without network sizes both network fields stay unset, which
// differs from zero.
TEST(TransferProgressTest, QueuedListWithoutNetworkSizes) {
  const auto list = TindrelTransferFileProgress::queuedList({{"a.txt", 10}, {"b.bin", 0}});
  ASSERT_EQ(list.size(), 2u);
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].id, static_cast<int>(i));
    EXPECT_EQ(list[i].phase, "Queued");
    EXPECT_EQ(list[i].completedBytes, 0);
    EXPECT_FALSE(list[i].isComplete);
    EXPECT_FALSE(list[i].restoredFile.has_value());
    EXPECT_FALSE(list[i].sentNetworkBytes.has_value());
    EXPECT_FALSE(list[i].totalNetworkBytes.has_value());
  }
  EXPECT_EQ(list[0].name, "a.txt");
  EXPECT_EQ(list[0].totalBytes, 10);
  EXPECT_EQ(list[1].name, "b.bin");
  EXPECT_EQ(list[1].totalBytes, 0);
}

// Sizes are matched to items by position, and the file's own totalBytes is left as it was.
TEST(TransferProgressTest, QueuedListWithNetworkSizesStartsThemAtZero) {
  const auto list = TindrelTransferFileProgress::queuedList({{"a.txt", 10}, {"b.bin", 20}},
                                                            std::vector<std::int64_t>{400, 700});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].sentNetworkBytes, 0);
  EXPECT_EQ(list[0].totalNetworkBytes, 400);
  EXPECT_EQ(list[1].sentNetworkBytes, 0);
  EXPECT_EQ(list[1].totalNetworkBytes, 700);
  EXPECT_EQ(list[1].totalBytes, 20);
  EXPECT_DOUBLE_EQ(TindrelTransferProgress::overallFraction(list), 0);
}

TEST(TransferProgressTest, QueuedListOfNothingIsEmpty) {
  EXPECT_TRUE(TindrelTransferFileProgress::queuedList({}).empty());
  EXPECT_TRUE(TindrelTransferFileProgress::queuedList({}, std::vector<std::int64_t>{}).empty());
}

// An empty size list is not the same as leaving the argument out: for two items it throws, as do
// one and three sizes.
TEST(TransferProgressTest, QueuedListRefusesNetworkSizesOfAnotherCount) {
  const std::vector<QueuedItem> items = {{"a", 1}, {"b", 2}};
  for (const auto& sizes : {std::vector<std::int64_t>{}, std::vector<std::int64_t>{5},
                            std::vector<std::int64_t>{5, 6, 7}}) {
    EXPECT_THROW(TindrelTransferFileProgress::queuedList(items, sizes), std::invalid_argument)
        << sizes.size();
  }
}

}  // namespace
}  // namespace tindrel::formats
