#include <gtest/gtest.h>

#include "screens/NearbyReceivers.h"

namespace tindrel::screens {
namespace {

using Peer = NearbyReceivers::Peer;

Peer peer(const std::string& name, std::optional<std::string> session = std::nullopt) {
  Peer p;
  p.id = name + "|_tindrel._tcp|local.";
  p.name = name;
  p.sessionID = std::move(session);
  return p;
}

std::vector<std::string> names(const std::vector<Peer>& peers) {
  std::vector<std::string> out;
  for (const auto& p : peers) out.push_back(p.name);
  return out;
}

class NearbyReceiversTest : public ::testing::Test {
 protected:
  int starts_ = 0;
  int stops_ = 0;
  NearbyReceivers nearby_{[this] { ++starts_; }, [this] { --starts_, ++stops_; }};
};

TEST_F(NearbyReceiversTest, OneBrowsePerWindowWhateverTheConsumers) {
  const auto sendPane = nearby_.join();
  const auto connectPage = nearby_.join();
  EXPECT_EQ(starts_, 1);
  nearby_.leave(sendPane);
  EXPECT_EQ(stops_, 0);
  nearby_.leave(connectPage);
  EXPECT_EQ(stops_, 1);
  EXPECT_FALSE(nearby_.browsing());
}

// Fault pinned: leaving the send pane emptied the list the connect page still showed from the
// same running browse.
TEST_F(NearbyReceiversTest, LeavingClearsOnlyTheLeaversListAndChoice) {
  const auto connectPage = nearby_.join();
  const auto sendPane = nearby_.join();
  nearby_.deliver({peer("Ada"), peer("Bo")});
  nearby_.choose(sendPane, peer("Bo").id);
  ASSERT_TRUE(nearby_.chosen(sendPane));
  nearby_.leave(sendPane);
  EXPECT_EQ(names(nearby_.list(connectPage)), (std::vector<std::string>{"Ada", "Bo"}));
  EXPECT_TRUE(nearby_.list(sendPane).empty());

  // Reopening the send pane shows the running browse's newest list at once, with no choice.
  const auto reopened = nearby_.join();
  EXPECT_EQ(names(nearby_.list(reopened)), (std::vector<std::string>{"Ada", "Bo"}));
  EXPECT_EQ(nearby_.chosen(reopened), nullptr);
}

TEST_F(NearbyReceiversTest, ReopeningAfterTheBrowseStoppedStartsEmpty) {
  const auto first = nearby_.join();
  nearby_.deliver({peer("Ada")});
  nearby_.leave(first);
  nearby_.deliver({peer("Late")});  // a list delivered after the stop changes nothing
  const auto again = nearby_.join();
  EXPECT_TRUE(nearby_.list(again).empty());
  EXPECT_EQ(starts_, 1);
}

// Fault pinned: the send pane listed this device's own advertisement as a receiver.
TEST_F(NearbyReceiversTest, OwnAdvertisementNeverShows) {
  const auto sendPane = nearby_.join();
  nearby_.setOwnSession("own-session");
  nearby_.deliver({peer("This computer", "own-session"), peer("Ada", "other")});
  EXPECT_EQ(names(nearby_.list(sendPane)), (std::vector<std::string>{"Ada"}));
  nearby_.choose(sendPane, peer("This computer").id);
  EXPECT_EQ(nearby_.chosen(sendPane), nullptr);
  // The own session is learnt after a list arrived: it is taken out at once.
  nearby_.setOwnSession("other");
  EXPECT_EQ(names(nearby_.list(sendPane)), (std::vector<std::string>{"This computer"}));
}

TEST_F(NearbyReceiversTest, ChosenPeerStaysWhenItStopsAdvertising) {
  const auto sendPane = nearby_.join();
  nearby_.deliver({peer("Ada"), peer("Bo")});
  nearby_.choose(sendPane, peer("Ada").id);
  nearby_.choose(sendPane, peer("Ada").id);
  nearby_.deliver({peer("Bo")});
  ASSERT_TRUE(nearby_.chosen(sendPane));
  EXPECT_EQ(nearby_.chosen(sendPane)->name, "Ada");
}

}  // namespace
}  // namespace tindrel::screens
