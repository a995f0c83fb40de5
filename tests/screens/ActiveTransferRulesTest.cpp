/*
 * Checks the rules that turn a transfer's progress into the texts and numbers on its screen, using
 * small tables of inputs and exact results. entry() builds the progress records; they go through
 * fileFraction and percentText for a single file, and through transferTotals for byte counts and
 * time left. An absent outcome stands for a transfer that has not ended, and a null entry for a
 * file without progress yet. Start and current time are both passed in, so no result depends on
 * the clock.
 */
#include <gtest/gtest.h>

#include "screens/ActiveTransferRules.h"

namespace tindrel::screens {
namespace {

using controller::MacDirection;
using controller::MacMethod;
using namespace std::chrono_literals;

TEST(ActiveTransferRulesTest, PhaseTitleByOutcomeMethodAndDirection) {
  struct Case {
    std::optional<Outcome> outcome;
    MacMethod method;
    MacDirection direction;
    const char* title;
  };
  // Once a transfer has stopped or failed, the title no longer names a method or direction. After
  // finishing, only sending by cable differs: its packages are ready, but nothing has been sent
  // yet.
  const Case cases[] = {
      {std::nullopt, MacMethod::wireless, MacDirection::send, "Sending files"},
      {std::nullopt, MacMethod::wireless, MacDirection::receive, "Receiving files"},
      {std::nullopt, MacMethod::cable, MacDirection::send, "Preparing cable packages"},
      {std::nullopt, MacMethod::cable, MacDirection::receive, "Opening cable packages"},
      {Outcome::finished, MacMethod::wireless, MacDirection::receive, "Files received"},
      {Outcome::finished, MacMethod::cable, MacDirection::receive, "Files received"},
      {Outcome::finished, MacMethod::wireless, MacDirection::send, "Files sent"},
      {Outcome::finished, MacMethod::cable, MacDirection::send, "Ready for the file manager"},
      {Outcome::stopped, MacMethod::cable, MacDirection::send, "Transfer stopped"},
      {Outcome::stopped, MacMethod::wireless, MacDirection::receive, "Transfer stopped"},
      {Outcome::failed, MacMethod::wireless, MacDirection::send, "Transfer interrupted"},
      {Outcome::failed, MacMethod::cable, MacDirection::receive, "Transfer interrupted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(phaseTitle(c.outcome, c.method, c.direction), c.title);
  }
}

// Nothing is clamped here, so tests can pass more bytes done than the total. Callers that need a
// pointer must keep the result in a variable.
TindrelTransferFileProgress entry(std::int64_t done, std::int64_t total, bool complete = false,
                                  std::string phase = "Sending") {
  TindrelTransferFileProgress e;
  e.name = "a.txt";
  e.phase = std::move(phase);
  e.completedBytes = done;
  e.totalBytes = total;
  e.isComplete = complete;
  return e;
}

TEST(ActiveTransferRulesTest, PercentTextRoundsDownWithoutBinaryError) {
  // Any correction for binary error has to be tiny: it must lift 28.999999999999996 to 29, yet
  // leave 99.99999 (from 0.9999999) at 99. Only a fraction of 1 may read 100%.
  const std::pair<double, const char*> cases[] = {
      // Fault pinned: 0.29 * 100 is 28.999… in binary and read 28 %.
      {0.29, "29%"}, {0.57, "57%"}, {0.58, "58%"}, {0.07, "7%"}, {0.291, "29%"},
      {0.2999, "29%"}, {0, "0%"}, {0.004, "0%"}, {0.999, "99%"}, {0.9999999, "99%"},
      {1, "100%"},
  };
  for (const auto& [fraction, text] : cases) {
    SCOPED_TRACE(fraction);
    EXPECT_EQ(percentText(fraction), text);
  }
  // Every whole percent written as its decimal fraction reads back as itself.
  for (int percent = 0; percent < 100; ++percent) {
    EXPECT_EQ(percentText(percent / 100.0), std::to_string(percent) + "%");
  }
}

// The complete flag decides, not the bytes: an empty file counts as 0 until it is marked complete
// and as 1 afterwards, with no division by its zero size. An unfinished file with 150 of 100 bytes
// is held at 0.999, which percentText rounds down to 99%.
TEST(ActiveTransferRulesTest, FileFractionReaches100OnlyWhenComplete) {
  const auto zero = entry(0, 0);
  const auto zeroDone = entry(0, 0, true);
  const auto over = entry(150, 100);
  const auto half = entry(50, 100);
  EXPECT_EQ(fileFraction(nullptr), 0);
  EXPECT_EQ(fileFraction(&zero), 0);
  EXPECT_EQ(fileFraction(&zeroDone), 1);
  EXPECT_EQ(fileFraction(&over), 0.999);
  EXPECT_EQ(fileFraction(&half), 0.5);
  EXPECT_EQ(percentText(fileFraction(&over)), "99%");
}

TEST(ActiveTransferRulesTest, TotalsNeverProcessMoreThanTheTotal) {
  const auto start = std::chrono::system_clock::time_point(1000s);
  // A file counts for no more than its own size, so 900 of 500 gives 500 processed and 0 remaining
  // instead of -400.
  const auto over = transferTotals({entry(900, 500)}, true, start, start + 10s);
  EXPECT_EQ(over.processed, 500);
  EXPECT_EQ(over.remaining, 0);
  // Two files at 300 of 500 each add up to 600 of 1000, which leaves 400.
  const auto totals = transferTotals({entry(300, 500), entry(300, 500)}, true, start, start + 10s);
  EXPECT_EQ(totals.text(), "600 bytes processed · 400 bytes remaining");
}

TEST(ActiveTransferRulesTest, TimeLeftBounds) {
  const auto start = std::chrono::system_clock::time_point(1000s);
  struct Case {
    const char* name;
    std::int64_t done;
    std::int64_t total;
    bool running;
    std::chrono::milliseconds elapsed;
    const char* text;
  };
  // The estimate is elapsed time × remaining bytes / processed bytes. For 400 of 1000 after 10 s
  // that is 10 × 600 / 400 = 15 s. One of 1000 gives 9990 s, or 2 hr, 46 min, 30 sec, of which the
  // two largest units are shown. One of 8640 gives 86,390 s, 10 s short of a day. The empty texts
  // cover cases where no estimate is shown: 999,000 of 1,000,000 leaves only about 0.01 s.
  const Case cases[] = {
      {"in the first second", 400, 1000, true, 900ms, ""},
      {"nothing processed", 0, 1000, true, 10s, ""},
      {"under a second left", 999'000, 1'000'000, true, 10s, ""},
      {"a day or more", 1, 100'000, true, 10s, ""},
      {"operation ended", 400, 1000, false, 10s, ""},
      {"forty percent after ten seconds", 400, 1000, true, 10s, "About 15 sec left"},
      {"minutes and seconds", 100, 1000, true, 10s, "About 1 min, 30 sec left"},
      {"hours and minutes", 1, 1000, true, 10s, "About 2 hr, 46 min left"},
      {"just below a day", 1, 8640, true, 10s, "About 23 hr, 59 min left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto totals = transferTotals({entry(c.done, c.total)}, c.running, start,
                                       start + c.elapsed);
    EXPECT_EQ(totals.timeLeftText(), c.text);
  }
}

TEST(ActiveTransferRulesTest, ByteAndDurationTexts) {
  EXPECT_EQ(byteCountText(0), "Zero KB");
  EXPECT_EQ(byteCountText(999), "999 bytes");
  // Units are decimal, so KB starts at 1000 and not at 1024. MB is shown with one decimal and GB
  // with two.
  EXPECT_EQ(byteCountText(1000), "1 KB");
  EXPECT_EQ(byteCountText(12'345'678), "12.3 MB");
  EXPECT_EQ(byteCountText(2'500'000'000.0), "2.50 GB");
  // 1e30 is beyond the range of a 64-bit integer, and converting such a double is undefined in
  // C++, so the value has to be limited first.
  EXPECT_EQ(byteCountText(1e30), byteCountText(9.223372036854775807e18));  // clamped
  EXPECT_EQ(durationText(3600s), "1 hr");
  // 3601 s is 1 hr, 0 min, 1 sec: the minutes are zero and dropped, and the second does not move
  // up into their place.
  EXPECT_EQ(durationText(3601s), "1 hr");  // two units must be adjacent
  EXPECT_EQ(durationText(61s), "1 min, 1 sec");
}

TEST(ActiveTransferRulesTest, StateTextPrecedence) {
  const auto running = entry(10, 100, false, "Sending");
  const auto done = entry(100, 100, true, "Sent");
  auto restored = entry(100, 100, true, "Restored");
  // No such file is needed on disk: whether it exists is passed in separately, so the same entry
  // serves both restored rows.
  restored.restoredFile = "/nowhere/a.txt";
  struct Case {
    const char* name;
    std::optional<Outcome> outcome;
    const TindrelTransferFileProgress* entry;
    bool exists;
    const char* text;
  };
  // An ended transfer overrides the phase of a file that is incomplete or has no entry, while a
  // stopped one leaves a complete file's phase alone. A restored file that has gone missing loses
  // its phase even though it is complete.
  const Case cases[] = {
      {"stopped incomplete", Outcome::stopped, &running, true, "Stopped"},
      {"stopped without entry", Outcome::stopped, nullptr, true, "Stopped"},
      {"stopped keeps a complete file's phase", Outcome::stopped, &done, true, "Sent"},
      {"failed incomplete", Outcome::failed, &running, true, "Incomplete"},
      {"failed without entry", Outcome::failed, nullptr, true, "Incomplete"},
      {"restored file gone", Outcome::finished, &restored, false, "File unavailable"},
      {"restored file present", Outcome::finished, &restored, true, "Restored"},
      {"running entry", std::nullopt, &running, true, "Sending"},
      {"no entry yet", std::nullopt, nullptr, true, "Queued"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fileStateText(c.outcome, c.entry, c.exists), c.text);
  }
  // In these cases the larger of the two counts wins, and an absent second count leaves the first
  // as it is.
  EXPECT_EQ(fileRowCount(2, std::nullopt), 2u);
  EXPECT_EQ(fileRowCount(0, 3), 3u);
  EXPECT_EQ(fileRowCount(4, 3), 4u);
}

}  // namespace
}  // namespace tindrel::screens
