#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "controller/QuitDeadline.h"
#include "controller/files/GatedSource.h"
#include "controller/files/SaveCopy.h"
#include "support/TempDir.h"

namespace tindrel::controller {
namespace {

using namespace std::chrono_literals;
using Clock = QuitDeadline::Clock;

// A clock the test moves by hand, starting now on the steady clock.
struct HandClock {
  Clock::time_point now = Clock::now();
  std::function<Clock::time_point()> reader() {
    return [this] { return now; };
  }
};

TEST(QuitDeadlineTest, TheFirstBeginFixesTheDeadlineAndLaterOnesKeepIt) {
  HandClock clock;
  QuitDeadline quit(5s, clock.reader());
  EXPECT_FALSE(quit.deadline());
  EXPECT_EQ(quit.remaining(), 5s);
  const auto started = clock.now;
  EXPECT_EQ(quit.begin(), started + 5s);
  clock.now += 3s;
  EXPECT_EQ(quit.begin(), started + 5s);
  EXPECT_EQ(quit.remaining(), 2s);
  clock.now += 4s;
  EXPECT_EQ(quit.remaining(), 0s);
}

// Fault: each step of the quit counted its own wait from when it began, so a copy waited for
// after a history write that hung waited the whole limit again.
TEST(QuitDeadlineTest, EveryWaiterIsGivenTheOneDeadlineHoweverLongTheOnesBeforeTook) {
  HandClock clock;
  QuitDeadline quit(5s, clock.reader());
  std::vector<std::pair<std::string, Clock::time_point>> given;
  const auto history = quit.addWaiter("history", [&](Clock::time_point deadline, auto) {
    given.emplace_back("history", deadline);
    // It hangs until the deadline.
    clock.now = deadline;
  });
  const auto spool = quit.addWaiter(
      "spool", [&](Clock::time_point deadline, auto) { given.emplace_back("spool", deadline); });
  const auto started = clock.now;
  quit.settle("at the test");
  ASSERT_EQ(given.size(), 2U);
  EXPECT_EQ(given[0], std::make_pair(std::string("history"), started + 5s));
  EXPECT_EQ(given[1], std::make_pair(std::string("spool"), started + 5s));

  // A second settle (the exit hook after a closing model) is given the same one.
  clock.now += 10s;
  quit.settle("at exit");
  ASSERT_EQ(given.size(), 4U);
  EXPECT_EQ(given[3].second, started + 5s);
}

// What finishes work at the quit (opening what waits in a spool) may leave entries to save: it
// runs before the steps that save, whichever registered first.
TEST(QuitDeadlineTest, StepsThatFinishWorkRunBeforeThoseThatSave) {
  QuitDeadline quit(0s);
  std::vector<std::string> ran;
  auto step = [&ran](std::string name) {
    return [&ran, name](auto, auto) { ran.push_back(name); };
  };
  const auto history = quit.addWaiter("history", step("history"), QuitDeadline::Stage::save);
  const auto spool = quit.addWaiter("spool", step("spool"));
  const auto later = quit.addWaiter("later save", step("later save"), QuitDeadline::Stage::save);
  const auto receiver = quit.addWaiter("receiver", step("receiver"), QuitDeadline::Stage::finish);
  quit.settle("at the test");
  EXPECT_EQ(ran, (std::vector<std::string>{"spool", "receiver", "history", "later save"}));
}

TEST(QuitDeadlineTest, AWaiterThatLeftIsNotWaitedFor) {
  QuitDeadline quit(0s);
  int called = 0;
  auto waiter = quit.addWaiter("gone", [&](auto, auto) { ++called; });
  const auto kept = quit.addWaiter("kept", [&](auto, auto) { called += 10; });
  waiter.reset();
  quit.settle("at the test");
  EXPECT_EQ(called, 10);
}

TEST(QuitDeadlineTest, ACopyThatEntersOnceTheQuitSettledIsStoppedAtOnce) {
  QuitDeadline quit(0s);
  quit.settle("at the test");
  const auto copy = quit.copies().enter("/nonexistent/.tindrel-late");
  EXPECT_FALSE(copy->mayContinue());
}

// Qt ends the process with exit() when the display goes away: no model closes, and the worker
// would stop in the middle of its write. The entry's deadline settles on the way out.
TEST(QuitDeadlineTest, AProcessEndedByExitLeavesNoHiddenFile) {
  // The child runs this test afresh in a process of its own (a fork of this one, with its
  // threads, could hang): it works in the folder named here.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr char kFolder[] = "TINDREL_TEST_EXITING_SAVE";
  testing::TempDir dir;
  const bool child = std::getenv(kFolder) != nullptr;
  if (!child) ::setenv(kFolder, dir.path().c_str(), 1);
  const std::filesystem::path base = std::getenv(kFolder);
  const std::filesystem::path folder = base / "Downloads";
  std::filesystem::create_directories(folder);
  const platform::Bytes firstPart = testing::patternBytes(1 << 20, 3);
  EXPECT_EXIT(
      {
        auto* quit = new QuitDeadline(1s);
        quit->settleAtExit();
        testing::GatedSource gate(base / "film-source");
        std::thread([quit, from = gate.path(), to = folder / "film.mkv"] {
          try {
            saveCopy(from, to, quit->copies());
          } catch (...) {
          }
        }).detach();
        gate.let(firstPart);
        const auto deadline = Clock::now() + 20s;
        while (testing::sizeOfFileStartingWith(folder, kTemporaryCopyPrefix) <
               std::intmax_t(firstPart.size()) - 65536) {
          if (Clock::now() > deadline) std::exit(2);
          std::this_thread::sleep_for(1ms);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv(kFolder);
  GTEST_FLAG_SET(death_test_style, style);
  EXPECT_TRUE(testing::entryNames(folder).empty());
}

}  // namespace
}  // namespace tindrel::controller
