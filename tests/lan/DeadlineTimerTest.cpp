#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "ReceiverTestSupport.h"
#include "lan/DeadlineTimer.h"
#include "support/ManualClock.h"

namespace tindrel::lan {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

class DeadlineTimerTest : public ::testing::Test {
 protected:
  // The timer's thread is the clock's only reader here: once two readings follow a step of the
  // clock, the timer has judged the new time at least once, and acted on it if it was due.
  void letTheTimerLook() {
    const int before = clock_.readings();
    ASSERT_TRUE(eventually([&] { return clock_.readings() >= before + 2; }));
  }

  testing::ManualClock clock_;
  const DeadlineTimer::TimePoint start_ = clock_.now();
  std::atomic<int> fired_ = 0;
  DeadlineTimer timer_{clock_, 5ms, [this] { ++fired_; }};
};

TEST_F(DeadlineTimerTest, RunsWhenTheClockReachesTheDeadlineAndNotBefore) {
  timer_.schedule(start_ + 60s);
  clock_.advance(60s - 1ms);
  letTheTimerLook();
  EXPECT_EQ(fired_, 0);
  clock_.advance(1ms);
  EXPECT_TRUE(eventually([&] { return fired_ == 1; }));
}

TEST_F(DeadlineTimerTest, KeepsTheLaterOfTwoDeadlines) {
  const struct {
    const char* what;
    std::chrono::seconds first;
    std::chrono::seconds second;
  } cases[] = {
      {"later second", 60s, 90s},
      {"earlier second", 90s, 60s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clock_.set(start_);
    fired_ = 0;
    timer_.schedule(start_ + c.first);
    timer_.schedule(start_ + c.second);
    clock_.advance(60s);
    letTheTimerLook();
    EXPECT_EQ(fired_, 0);
    clock_.advance(30s);
    ASSERT_TRUE(eventually([&] { return fired_ == 1; }));
  }
}

TEST_F(DeadlineTimerTest, ACancelledDeadlineIsForgotten) {
  timer_.schedule(start_ + 60s);
  timer_.cancel();
  // Had the cancel kept 60 s, the later of the two would stay and nothing would run at 30 s.
  timer_.schedule(start_ + 30s);
  clock_.advance(30s);
  EXPECT_TRUE(eventually([&] { return fired_ == 1; }));
}

}  // namespace
}  // namespace tindrel::lan
