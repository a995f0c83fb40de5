/*
 * Pins when the callback given to StagingSweep runs. It runs inside the first request if no Use is
 * alive, and otherwise when the last live Use is destroyed. A Use begun during the sweep waits for
 * it, and one begun after a sweep that threw still gets in.
 */
#include "core/StagingSweep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

namespace tindrel::core {
namespace {

TEST(StagingSweep, RunsOnTheFirstRequestOnlyWhenNothingStages) {
  int sweeps = 0;
  StagingSweep sweep([&] { ++sweeps; });
  EXPECT_TRUE(sweep.request());
  EXPECT_EQ(sweeps, 1);
  EXPECT_FALSE(sweep.request());
  { const StagingSweep::Use use(sweep); }
  EXPECT_EQ(sweeps, 1) << "only the first request sweeps";
}

TEST(StagingSweep, AskedWhileOperationsStageItRunsWhenTheLastOfThemEnds) {
  int sweeps = 0;
  StagingSweep sweep([&] { ++sweeps; });
  {
    const StagingSweep::Use first(sweep);
    {
      const StagingSweep::Use second(sweep);
      EXPECT_FALSE(sweep.request());
      EXPECT_EQ(sweeps, 0);
    }
    EXPECT_EQ(sweeps, 0) << "an operation still stages";
  }
  EXPECT_EQ(sweeps, 1);
  { const StagingSweep::Use later(sweep); }
  EXPECT_EQ(sweeps, 1);
}

TEST(StagingSweep, AnOperationStartingWhileItSweepsWaitsForTheSweepToEnd) {
  std::latch sweeping(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished = false;
  StagingSweep sweep([&] {
    // Counting down here proves that the sweep has begun before the operation thread starts. A Use
    // that did not wait could then read finished as false.
    sweeping.count_down();
    released.wait();
    finished = true;
  });
  std::thread sweeper([&] { sweep.request(); });
  sweeping.wait();
  std::promise<bool> sawFinished;
  std::thread operation([&] {
    const StagingSweep::Use use(sweep);
    sawFinished.set_value(finished.load());
  });
  release.set_value();
  EXPECT_TRUE(sawFinished.get_future().get()) << "the operation staged beside the sweep";
  operation.join();
  sweeper.join();
}

TEST(StagingSweep, ASweepThatThrowsLetsOperationsIn) {
  StagingSweep sweep([] { throw std::runtime_error("unlistable"); });
  // The exception stays inside request(), which still returns true. The test can end only if the
  // Use below is let in.
  EXPECT_TRUE(sweep.request());
  const StagingSweep::Use use(sweep);
  SUCCEED();
}

}  // namespace
}  // namespace tindrel::core
