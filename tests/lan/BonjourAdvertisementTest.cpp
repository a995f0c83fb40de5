#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "FakeDnsSd.h"
#include "ReceiverTestSupport.h"
#include "lan/BonjourService.h"
#include "lan/LANReceiver.h"
#include "lan/SessionID.h"
#include "platform/crypto/SecureRandom.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

namespace tindrel::lan {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

const std::string kOwnCode = "TD2L.own";
const std::string kLinkedCode = "TD2L.linked";

// Stands in for the network advertisement: keeps every record it is handed, in order, and can
// hold the next hand-over until the test lets it go, as a slow publication would.
class HeldAdvertisement final : public LANReceiverAdvertisement {
 public:
  void holdNext() {
    std::lock_guard lock(mutex_);
    holdNext_ = true;
  }
  // Waits until a hand-over is being held.
  bool waitUntilHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return holding_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<platform::dnssd::TxtRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

  void refreshTXTRecord(const platform::dnssd::TxtRecord& txt) override {
    std::unique_lock lock(mutex_);
    if (std::exchange(holdNext_, false)) {
      holding_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
      holding_ = false;
    }
    records_.push_back(txt);
  }
  void withdraw() override {}

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool holdNext_ = false;
  bool holding_ = false;
  bool released_ = false;
  std::vector<platform::dnssd::TxtRecord> records_;
};

class BonjourAdvertisementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LANReceiverOptions options;
    options.clock = &clock_;
    options.chooseAddress = [] { return LocalIPv4{"127.0.0.1", "7f000001"}; };
    options.tickInterval = 10ms;
    receiver_ = LANReceiver::create(dir_.path(), platform::randomKey256(), options);
  }

  testing::FakeDnsSd::Published latest() const {
    const auto all = dnssd_->published();
    return all.empty() ? testing::FakeDnsSd::Published{} : all.back();
  }

  bool pinShown() const { return latest().txt.contains("pin"); }

  testing::TempDir dir_;
  testing::ManualClock clock_;
  std::shared_ptr<testing::FakeDnsSd> dnssd_ = std::make_shared<testing::FakeDnsSd>();
  std::shared_ptr<LANReceiver> receiver_;
};

TEST_F(BonjourAdvertisementTest, PublishesThePortWithTheSessionID) {
  receiver_->advertise(dnssd_, std::string(kMacServiceName));
  const auto published = latest();
  EXPECT_EQ(published.name, "Tindrel on Mac");
  EXPECT_EQ(published.type, "_tindrel._tcp");
  EXPECT_EQ(published.port, receiver_->peer().port);
  EXPECT_EQ(published.txt, (platform::dnssd::TxtRecord{{"sid", sessionID(receiver_->peer())}}));
  EXPECT_EQ(published.txt.at("sid").size(), 64u);
}

TEST_F(BonjourAdvertisementTest, ShowsThePinFlagOnlyWhileHostingIsArmed) {
  receiver_->advertise(dnssd_, std::string(kMacServiceName));
  receiver_->armPIN(kOwnCode);
  EXPECT_TRUE(pinShown());
  EXPECT_EQ(latest().txt.at("pin"), "1");
  clock_.advance(59s);
  // The window's timer and the worker read the clock on every pass, every 10 ms at most; many
  // readings after the step, a refresh wrongly found due has landed.
  const int readingsBefore = clock_.readings();
  ASSERT_TRUE(eventually([&] { return clock_.readings() >= readingsBefore + 40; }));
  EXPECT_TRUE(pinShown());
  // The window closes: the refresh scheduled for its end takes the flag away.
  clock_.advance(1s);
  EXPECT_TRUE(eventually([&] { return !pinShown(); }));
  EXPECT_TRUE(latest().txt.contains("sid"));
}

// Fault pinned: the refresh at the window's end waited on the worker behind the package it was
// receiving, so nearby devices went on offering PIN pairing for as long as the package took.
TEST_F(BonjourAdvertisementTest, ThePinFlagGoesAtTheWindowsEndWhileAPackageIsArriving) {
  receiver_->advertise(dnssd_, std::string(kMacServiceName));
  receiver_->armPIN(kOwnCode);
  ASSERT_TRUE(pinShown());
  const auto finishedBefore = receiver_->finishedConnections();
  testing::ArrivingPackage arriving(*receiver_, "0123456789abcdef0123456789abcdef");

  clock_.advance(LANReceiver::kPinWindow);
  EXPECT_TRUE(eventually([&] { return !pinShown(); }));
  // The package was still arriving when the flag went.
  EXPECT_EQ(receiver_->finishedConnections(), finishedBefore);
  EXPECT_TRUE(latest().txt.contains("sid"));
}

// Fault pinned: a "pin" record built just before the window ended was published after the
// window's end refresh, and nearby devices went on offering PIN pairing for good.
TEST_F(BonjourAdvertisementTest, ARecordBuiltBeforeTheWindowEndsIsNeverPublishedAfterIt) {
  // The window's own timer never looks at the clock here; the test plays its part.
  testing::TempDir other;
  LANReceiverOptions options;
  options.clock = &clock_;
  options.chooseAddress = [] { return LocalIPv4{"127.0.0.1", "7f000001"}; };
  options.tickInterval = 1h;
  auto receiver = LANReceiver::create(other.path(), platform::randomKey256(), options);
  const auto advertisement = std::make_shared<HeldAdvertisement>();
  receiver->setAdvertisement(advertisement);

  advertisement->holdNext();
  std::thread arming([&] { receiver->armPIN(kOwnCode); });
  // The record with the flag is built and on its way out.
  const bool held = advertisement->waitUntilHeld();
  clock_.advance(LANReceiver::kPinWindow);
  receiver->scheduleTXTRefresh();  // the refresh at the window's end
  advertisement->release();
  arming.join();
  ASSERT_TRUE(held);

  const auto records = advertisement->records();
  ASSERT_FALSE(records.empty());
  EXPECT_FALSE(records.back().contains("pin"));
  EXPECT_TRUE(records.back().contains("sid"));
}

// Fault pinned: a refresh made while the service was still being published was dropped, so the
// "pin" record of the publication stayed after the window had ended.
TEST_F(BonjourAdvertisementTest, ARefreshDuringThePublicationIsPublishedAfterIt) {
  receiver_->armPIN(kOwnCode);
  dnssd_->onNextPublish([&] {
    clock_.advance(LANReceiver::kPinWindow);
    receiver_->scheduleTXTRefresh();
  });
  receiver_->advertise(dnssd_, std::string(kMacServiceName));
  ASSERT_EQ(dnssd_->published().size(), 1u);
  EXPECT_FALSE(pinShown());
  EXPECT_TRUE(latest().txt.contains("sid"));
}

TEST_F(BonjourAdvertisementTest, ALinkedReceiverNeverShowsThePinFlag) {
  receiver_->armPIN(kOwnCode);
  receiver_->recordLink(kLinkedCode);
  EXPECT_FALSE(receiver_->txtRecord().contains("pin"));
  EXPECT_TRUE(receiver_->txtRecord().contains("sid"));
}

TEST_F(BonjourAdvertisementTest, StoppingWithdrawsTheService) {
  receiver_->advertise(dnssd_, std::string(kMacServiceName));
  EXPECT_FALSE(latest().withdrawn);
  receiver_->stop();
  EXPECT_TRUE(latest().withdrawn);
}

TEST_F(BonjourAdvertisementTest, AStoppedOrIdleReceiverIsNotPublished) {
  receiver_->stop();
  receiver_->advertise(dnssd_, std::string(kMacServiceName));
  EXPECT_TRUE(dnssd_->published().empty());

  testing::TempDir other;
  LANReceiverOptions options;
  options.clock = &clock_;
  options.chooseAddress = [] { return LocalIPv4{"127.0.0.1", "7f000001"}; };
  options.tickInterval = 1h;
  auto idle = LANReceiver::create(other.path(), platform::randomKey256(), options);
  clock_.advance(300s);
  idle->advertise(dnssd_, std::string(kMacServiceName));
  EXPECT_TRUE(dnssd_->published().empty());
}

}  // namespace
}  // namespace tindrel::lan
