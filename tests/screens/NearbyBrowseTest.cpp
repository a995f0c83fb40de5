#include <gtest/gtest.h>

#include "app/AppTestSupport.h"
#include "app/ports/NearbyBrowse.h"
#include "lan/FakeDnsSd.h"

namespace tindrel::app {
namespace {

using namespace std::chrono_literals;
using platform::dnssd::BrowseResult;

BrowseResult result(const std::string& name) {
  return BrowseResult{name, "_tindrel._tcp", "local", 2, platform::dnssd::TxtRecord{{"pin", "1"}}};
}

TEST(NearbyBrowseTest, DeliversEachListOnTheGUIThreadUntilStopped) {
  auto dnssd = std::make_shared<testing::FakeDnsSd>();
  std::vector<std::vector<std::string>> lists;
  const auto gui = std::this_thread::get_id();
  bool offThread = false;
  NearbyBrowse browse(dnssd, [&](const std::vector<lan::LANDiscoveredPeer>& peers) {
    offThread |= std::this_thread::get_id() != gui;
    std::vector<std::string> names;
    for (const auto& p : peers) names.push_back(p.name);
    lists.push_back(names);
  });
  browse.start();
  ASSERT_TRUE(dnssd->browsing());
  browse.start();  // a second start keeps the one browse
  // The browser reports from a thread of its own.
  std::thread([&] { dnssd->report({result("Bo"), result("Ada")}); }).join();
  ASSERT_TRUE(tindrel::testing::waitUntil([&] { return !lists.empty(); }, 10s));
  EXPECT_FALSE(offThread);
  EXPECT_EQ(lists.back(), (std::vector<std::string>{"Ada", "Bo"}));

  browse.stop();
  EXPECT_FALSE(dnssd->browsing());
  EXPECT_FALSE(browse.running());
  // Each start browses anew.
  browse.start();
  EXPECT_TRUE(dnssd->browsing());
}

// Fault pinned: a browse started without avahi-daemon failed at once (logging why each time) and
// nothing browsed again once the daemon came, short of a restart.
TEST(NearbyBrowseTest, WaitsForTheDaemonAndBrowsesAnewEachTimeItComesBack) {
  using platform::dnssd::Availability;
  auto dnssd = std::make_shared<testing::FakeDnsSd>();
  dnssd->setAvailability(Availability::daemonNotRunning);
  std::vector<std::size_t> sizes;
  NearbyBrowse browse(dnssd, [&](const std::vector<lan::LANDiscoveredPeer>& peers) {
    sizes.push_back(peers.size());
  });
  int changes = 0;
  QObject::connect(&browse, &NearbyBrowse::availabilityChanged, [&] { ++changes; });
  EXPECT_EQ(browse.availability(), Availability::daemonNotRunning);
  browse.start();
  EXPECT_EQ(dnssd->browses(), 0);

  // The daemon's client reports from a thread of its own.
  std::thread([&] { dnssd->setAvailability(Availability::available); }).join();
  ASSERT_TRUE(tindrel::testing::waitUntil([&] { return dnssd->browsing(); }, 10s));
  EXPECT_EQ(browse.availability(), Availability::available);
  EXPECT_EQ(changes, 1);
  std::thread([&] { dnssd->report({result("Ada")}); }).join();
  ASSERT_TRUE(tindrel::testing::waitUntil([&] { return !sizes.empty(); }, 10s));
  EXPECT_EQ(sizes.back(), 1u);

  // Gone: nobody is listed any more; back: a browse of its own.
  std::thread([&] { dnssd->setAvailability(Availability::failed); }).join();
  ASSERT_TRUE(tindrel::testing::waitUntil([&] { return changes == 2; }, 10s));
  EXPECT_EQ(sizes.back(), 0u);
  EXPECT_FALSE(dnssd->browsing());
  std::thread([&] { dnssd->setAvailability(Availability::available); }).join();
  ASSERT_TRUE(tindrel::testing::waitUntil([&] { return dnssd->browsing(); }, 10s));
  EXPECT_EQ(dnssd->browses(), 2);

  // Not wanted: the daemon's coming back opens nothing.
  browse.stop();
  std::thread([&] { dnssd->setAvailability(Availability::daemonNotRunning); }).join();
  std::thread([&] { dnssd->setAvailability(Availability::available); }).join();
  ASSERT_TRUE(tindrel::testing::waitUntil([&] { return changes == 5; }, 10s));
  EXPECT_EQ(dnssd->browses(), 2);
}

TEST(NearbyBrowseTest, DestroyedWhileBrowsingEndsTheBrowse) {
  auto dnssd = std::make_shared<testing::FakeDnsSd>();
  {
    NearbyBrowse browse(dnssd, [](const std::vector<lan::LANDiscoveredPeer>&) {});
    browse.start();
    EXPECT_TRUE(dnssd->browsing());
  }
  EXPECT_FALSE(dnssd->browsing());
}

}  // namespace
}  // namespace tindrel::app
