/*
 * These tests drive the port between the pages and the transfer model, using a real model and a
 * scripted service browser. Reports enter through the fake browser on a separate thread and come
 * out as the port's lists. Notices, selected files and the time are set on the model's side and
 * read back through the port. Results of a report have to be waited for, whereas changes made
 * directly on the model show at once.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <fstream>
#include <thread>

#include "app/AppTestSupport.h"
#include "app/ports/MacLocalNetworkPort.h"
#include "controller/ControllerTestSupport.h"
#include "lan/FakeDnsSd.h"

namespace tindrel::app {
namespace {

using namespace std::chrono_literals;

// PIN pairing is offered only by a receiver that also names its session.
platform::dnssd::BrowseResult advertised(const std::string& name, const std::string& pin) {
  // Names starting with S get one session id and other names another, so Studio and Lamp count as
  // separate devices.
  return {name, "_tindrel._tcp", "local", 2,
          platform::dnssd::TxtRecord{{"pin", pin},
                                     {"sid", std::string(64, name[0] == 'S' ? 'a' : 'b')}}};
}

// The port over a real transfer model in a fresh support folder, with a scripted browser.
class MacLocalNetworkPortTest : public ::testing::Test {
 protected:
  // The order of these members matters: the port holds a raw pointer to the model, so it is
  // declared last and destroyed first.
  testing::ModelBench bench_;
  std::unique_ptr<controller::MacTransfer> model_ = bench_.makeModel();
  std::shared_ptr<testing::FakeDnsSd> dnssd_ = std::make_shared<testing::FakeDnsSd>();
  MacLocalNetworkPort port_{model_.get(), dnssd_, nullptr};
};

TEST_F(MacLocalNetworkPortTest, BrowsesOnlyWhileThePageWantsDevices) {
  EXPECT_FALSE(dnssd_->browsing());
  port_.setBrowsing(true);
  ASSERT_TRUE(dnssd_->browsing());
  // Joining only ends the reporting thread; the list reaches the port later, hence the wait below.
  std::thread([&] { dnssd_->report({advertised("Studio", "1"), advertised("Lamp", "0")}); }).join();
  ASSERT_TRUE(tindrel::testing::waitUntil([&] { return port_.nearbyNames().size() == 2; }, 10s));
  // The names come back sorted, although Studio was reported first.
  EXPECT_EQ(port_.nearbyNames(), (QStringList{"Lamp", "Studio"}));
  EXPECT_EQ(port_.pinPeers().size(), 1);
  // Stopping empties the list at once, so no stale device stays on the page.
  port_.setBrowsing(false);
  EXPECT_FALSE(dnssd_->browsing());
  EXPECT_TRUE(port_.nearbyNames().isEmpty());
}

TEST_F(MacLocalNetworkPortTest, FollowsTheModelsNoticeAndSelection) {
  QSignalSpy changes(&port_, &LocalNetworkPort::stateChanged);
  model_->setNotice(
      controller::MacTransfer::Notice{QStringLiteral("That PIN was rejected."), true});
  EXPECT_EQ(port_.noticeText(), "That PIN was rejected.");
  EXPECT_TRUE(port_.noticeIsError());
  EXPECT_FALSE(changes.isEmpty());

  const auto file = bench_.dir.path() / "a.txt";
  std::ofstream(file) << "a";
  model_->setSelected({controller::MacTransferFile::fromPath(file)});
  const QString path = QString::fromStdString(file.string());
  EXPECT_EQ(port_.selectedFiles(), QStringList{path});
  // Removal goes through the model, and the port's own list must follow it.
  port_.removeSelectedFile(path);
  EXPECT_TRUE(model_->selected().isEmpty());
  EXPECT_TRUE(port_.selectedFiles().isEmpty());
}

TEST_F(MacLocalNetworkPortTest, CountsDownOnTheModelsClock) {
  EXPECT_EQ(port_.now(), bench_.clock.now());
  bench_.clock.advance(5s);
  EXPECT_EQ(port_.now(), bench_.clock.now());
}

TEST_F(MacLocalNetworkPortTest, WithoutALinkedAccountNothingStarts) {
  // The model's account gate decides; the port only asks.
  port_.setBrowsing(true);
  std::thread([&] { dnssd_->report({advertised("Studio", "1")}); }).join();
  // Without this wait, first() below could run on an empty list.
  ASSERT_TRUE(tindrel::testing::waitUntil([&] { return port_.pinPeers().size() == 1; }, 10s));
  port_.deviceTapped(port_.pinPeers().first().toMap().value("id").toString());
  // The tap still opens PIN entry on the page, but the model starts no pairing.
  EXPECT_TRUE(port_.enteringPIN());
  EXPECT_FALSE(model_->openingPIN());
  port_.showMyCode();
  EXPECT_FALSE(model_->isBusy());
  EXPECT_FALSE(model_->wirelessReceiveEnabled());
}

}  // namespace
}  // namespace tindrel::app
