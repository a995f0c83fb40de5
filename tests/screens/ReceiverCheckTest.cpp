#include <gtest/gtest.h>

#include "formats/PairLinks.h"
#include "screens/Codes.h"
#include "screens/ReceiverCheck.h"

namespace tindrel::screens {
namespace {

using Status = ReceiverCheck::Status;
using Kind = ReceiverCheck::Request::Kind;
using testcodes::kLANCode;

struct OutcomeCase {
  const char* name;
  bool linked;
  std::optional<bool> holdsToken;  // none: no check is asked for
  Status status;
};

// One run of a local-network code, by what the link and the check answer. This device's own
// code is refused by both, so it reads unverified like any other receiver that fails both.
TEST(ReceiverCheckTest, StatusByLinkAndCheckResults) {
  const OutcomeCase cases[] = {
      {"linked: no status", true, std::nullopt, Status::none},
      {"link fails, check holds: verified", false, true, Status::verified},
      {"both fail: unverified", false, false, Status::unverified},
      {"own code, refused by both: unverified", false, false, Status::unverified},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiverCheck check;
    const auto link = check.start(kLANCode);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->kind, Kind::link);
    EXPECT_EQ(link->code, kLANCode);
    EXPECT_EQ(check.status(), Status::checking);
    const auto next = check.linkFinished(link->run, c.linked);
    ASSERT_EQ(next.has_value(), c.holdsToken.has_value());
    if (next) {
      EXPECT_EQ(next->kind, Kind::check);
      EXPECT_EQ(check.status(), Status::checking);
      check.checkFinished(next->run, *c.holdsToken, kLANCode);
    }
    EXPECT_EQ(check.status(), c.status);
  }
}

TEST(ReceiverCheckTest, CodesThatAreNotCheckedShowNoStatus) {
  const std::string texts[] = {"", "TD2L.", "TD2L.c0a80114", testcodes::kRelayCode,
                               testcodes::kCableCode, "  nonsense  "};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    ReceiverCheck check;
    EXPECT_FALSE(check.start(text));
    EXPECT_EQ(check.status(), Status::none);
  }
}

TEST(ReceiverCheckTest, PairingLinksAreCheckedAsTheBareCode) {
  for (const std::string& prefix :
       {formats::pairLinkPrefix(), std::string(formats::kAppPairLinkPrefix)}) {
    ReceiverCheck check;
    const auto link = check.start("  " + prefix + kLANCode + "\n");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->code, kLANCode);
  }
}

// Fault pinned: a check that ended after its code was edited overwrote the new code's status.
TEST(ReceiverCheckTest, CodeEditedMidCheckLeavesStatusUnchanged) {
  ReceiverCheck check;
  const auto link = check.start(kLANCode);
  const auto probe = check.linkFinished(link->run, false);
  ASSERT_TRUE(probe);
  // The field changed while the check ran, to a text that is checked no more.
  EXPECT_FALSE(check.start(kLANCode + "x"));
  check.checkFinished(probe->run, true, kLANCode + "x");
  EXPECT_EQ(check.status(), Status::none);

  // Same text again but a newer run: the old run's answer still changes nothing.
  ReceiverCheck again;
  const auto first = again.start(kLANCode);
  const auto firstProbe = again.linkFinished(first->run, false);
  const auto second = again.start(" " + kLANCode);
  ASSERT_TRUE(second);
  again.checkFinished(firstProbe->run, true, " " + kLANCode);
  EXPECT_EQ(again.status(), Status::checking);
}

TEST(ReceiverCheckTest, CancelledRunChangesNothing) {
  ReceiverCheck check;
  const auto link = check.start(kLANCode);
  check.cancel();
  EXPECT_FALSE(check.linkFinished(link->run, false));
  EXPECT_EQ(check.status(), Status::checking);
}

TEST(ReceiverCheckTest, AtMostOneLinkInFlight) {
  ReceiverCheck check;
  const auto first = check.start(kLANCode);
  ASSERT_TRUE(first);
  // Two edits while the first link runs: neither starts a link of its own.
  EXPECT_FALSE(check.start(" " + kLANCode));
  EXPECT_FALSE(check.start("  " + kLANCode));
  EXPECT_TRUE(check.linkInFlight());
  // When the first fails, only the newest waiting code is linked; the first is not probed.
  const auto next = check.linkFinished(first->run, false);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->kind, Kind::link);
  EXPECT_NE(next->run, first->run);
  EXPECT_TRUE(check.linkInFlight());
  const auto probe = check.linkFinished(next->run, false);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->kind, Kind::check);
  check.checkFinished(probe->run, true, "  " + kLANCode);
  EXPECT_EQ(check.status(), Status::verified);
  EXPECT_FALSE(check.linkInFlight());
}

TEST(ReceiverCheckTest, SuccessfulLinkClearsStatusEvenAfterTheCodeChanged) {
  ReceiverCheck check;
  const auto first = check.start(kLANCode);
  EXPECT_FALSE(check.start(" " + kLANCode));
  EXPECT_FALSE(check.linkFinished(first->run, true));
  EXPECT_EQ(check.status(), Status::none);
  EXPECT_FALSE(check.linkInFlight());
}

}  // namespace
}  // namespace tindrel::screens
