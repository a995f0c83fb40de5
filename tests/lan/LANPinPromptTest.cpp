/*
 * Checks how a LANPinPrompt moves from undecided to accepted or rejected, through approve(),
 * reject() and its deadline. Each test builds a fresh prompt from the fixture, whose manual clock
 * stands still until a test advances it, so the 60 s deadline passes without real waiting. The
 * later tests block a second thread in waitForDecision() and end that wait by a decision or by the
 * clock.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "lan/LANPinPrompt.h"
#include "support/ManualClock.h"

namespace tindrel::lan {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;

class PinPrompt : public ::testing::Test {
 protected:
  // The first argument sets the side. With a PIN there, the prompt is approved by std::nullopt,
  // and even the matching PIN is refused; with std::nullopt there, approval takes the exact PIN.
  std::shared_ptr<LANPinPrompt> hosting() {
    return std::make_shared<LANPinPrompt>("123456", "123456", clock.now() + 60s, clock);
  }
  std::shared_ptr<LANPinPrompt> entering() {
    return std::make_shared<LANPinPrompt>(std::nullopt, "123456", clock.now() + 60s, clock);
  }
  ManualClock clock;
};

TEST_F(PinPrompt, AcceptsOnlyTheAnswerOfItsSide) {
  const struct {
    const char* name;
    bool hostingSide;
    std::optional<std::string> answer;
    bool accepted;
  } cases[] = {
      {"host approves without a PIN", true, std::nullopt, true},
      {"host answered with the PIN", true, "123456", false},
      {"entering with the right PIN", false, "123456", true},
      {"entering without a PIN", false, std::nullopt, false},
      {"entering with a wrong PIN", false, "123457", false},
      {"entering with spaces around the PIN", false, " 123456", false},
      {"entering with a prefix of the PIN", false, "12345", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto prompt = c.hostingSide ? hosting() : entering();
    EXPECT_EQ(prompt->approve(c.answer), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(prompt->accepted(), true);
      EXPECT_EQ(prompt->attempts(), 0);
    } else {
      // One refused answer is counted but decides nothing, so the prompt stays open for another
      // try.
      EXPECT_EQ(prompt->accepted(), std::nullopt);
      EXPECT_EQ(prompt->attempts(), 1);
    }
  }
}

TEST_F(PinPrompt, ThirdWrongAnswerRejectsForGood) {
  const auto prompt = entering();
  EXPECT_FALSE(prompt->approve("000000"));
  EXPECT_FALSE(prompt->approve("111111"));
  EXPECT_EQ(prompt->accepted(), std::nullopt);
  EXPECT_FALSE(prompt->approve("222222"));
  EXPECT_EQ(prompt->accepted(), false);
  // The right PIN comes too late after three misses, and it does not raise the count to 4.
  EXPECT_FALSE(prompt->approve("123456"));
  EXPECT_EQ(prompt->accepted(), false);
  EXPECT_EQ(prompt->attempts(), 3);
  EXPECT_FALSE(prompt->waitForDecision());
}

TEST_F(PinPrompt, DecisionIsFinalExceptForReject) {
  const auto prompt = hosting();
  EXPECT_TRUE(prompt->approve(std::nullopt));
  // A second approval returns false although the prompt stays accepted; reject() can still
  // overturn it.
  EXPECT_FALSE(prompt->approve(std::nullopt));
  EXPECT_TRUE(prompt->waitForDecision());
  prompt->reject();
  EXPECT_EQ(prompt->accepted(), false);
  EXPECT_FALSE(prompt->waitForDecision());
}

TEST_F(PinPrompt, AnswerAtOrAfterTheDeadlineIsRefused) {
  const auto atDeadline = entering();
  // The clock now equals the deadline exactly, which already counts as too late. The refused
  // answer neither uses up an attempt nor records a decision.
  clock.advance(60s);
  EXPECT_FALSE(atDeadline->approve("123456"));
  EXPECT_EQ(atDeadline->accepted(), std::nullopt);
  EXPECT_EQ(atDeadline->attempts(), 0);
  EXPECT_FALSE(atDeadline->waitForDecision());
}

TEST_F(PinPrompt, AcceptanceSeenOnlyAfterTheDeadlineCountsAsRejected) {
  const auto prompt = entering();
  EXPECT_TRUE(prompt->approve("123456"));
  clock.advance(61s);
  EXPECT_FALSE(prompt->waitForDecision());
}

TEST_F(PinPrompt, WaiterWakesOnADecisionFromAnotherThread) {
  for (const bool approve : {true, false}) {
    const auto prompt = hosting();
    auto waiter = std::async(std::launch::async, [&] { return prompt->waitForDecision(); });
    // The manual clock has not moved, so a waiter that returns within these 50 ms did so without a
    // decision.
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    if (approve) {
      EXPECT_TRUE(prompt->approve(std::nullopt));
    } else {
      prompt->reject();
    }
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), approve);
  }
}

TEST_F(PinPrompt, WaiterGivesUpWhenTheDeadlinePasses) {
  const auto prompt = entering();
  auto waiter = std::async(std::launch::async, [&] { return prompt->waitForDecision(); });
  // This may run before or after the other thread starts waiting; the result must be false either
  // way.
  clock.advance(60s);
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(waiter.get());
}

TEST_F(PinPrompt, EachPromptHasItsOwnId) { EXPECT_NE(hosting()->id(), hosting()->id()); }

}  // namespace
}  // namespace tindrel::lan
