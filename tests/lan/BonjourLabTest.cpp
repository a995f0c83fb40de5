// Receivers advertised through the lab's own avahi-daemon (on the far link's en2 only) and found
// by browsing it: the advertisement, its TXT flags, withdrawal, resolving and name collisions.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ReceiverTestSupport.h"
#include "lan/BonjourService.h"
#include "lan/LANDiscoveredPeer.h"
#include "lan/LANError.h"
#include "lan/LANReceiver.h"
#include "lan/SessionID.h"
#include "platform/crypto/SecureRandom.h"
#include "platform/dnssd/AvahiDnsSd.h"
#include "support/Environment.h"
#include "support/TempDir.h"

namespace tindrel::lan {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

using testing::environment;

// Each test gets its own browse, opened in SetUp before a receiver is advertised, and waits in
// listWhere until the lists it delivers show the expected state. Peers are told apart by session
// ID, because the receivers started here share one service name.
class BonjourLabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the bodies may rely on dnssd_ and
    // browse_ being set.
    if (environment("TINDREL_NETLAB_AVAHI").empty()) {
      GTEST_SKIP() << "needs the network lab with its daemon: netlab --avahi";
    }
    dnssd_ = platform::dnssd::makeAvahiDnsSd();
    browse_ = std::make_unique<LANDiscoveredPeer::Stream>(LANDiscoveredPeer::discover(*dnssd_));
  }

  // A receiver on en2, the interface the lab's daemon serves, so the address it resolves to is
  // the one it listens on.
  std::shared_ptr<LANReceiver> startReceiver() {
    const std::string near = environment("TINDREL_NETLAB_NEAR_ADDR");
    LANReceiverOptions options;
    // The address is captured by value, since the receiver keeps the options' function beyond this
    // call's locals.
    options.chooseAddress = [near] {
      unsigned a = 0, b = 0, c = 0, d = 0;
      std::sscanf(near.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
      return *choosePrivateIPv4({{"en2", a << 24 | b << 16 | c << 8 | d, true, true}});
    };
    auto receiver = LANReceiver::create(dir_.path(), platform::randomKey256(), options);
    receiver->advertise(dnssd_, std::string(kMacServiceName));
    return receiver;
  }

  // The newest list for which `condition` holds, within the browse's few seconds.
  std::optional<LANDiscoveredPeer::List> listWhere(
      const std::function<bool(const LANDiscoveredPeer::List&)>& condition) {
    const auto until = std::chrono::steady_clock::now() + 8s;
    while (std::chrono::steady_clock::now() < until) {
      if (auto list = browse_->nextWithin(200ms)) {
        latest_ = *list;
      }
      // The condition is judged on the last list received even when 200 ms brought no new one, so
      // a state that was reached during an earlier call still counts. A condition of absence also
      // holds for the initial empty list; a caller has to see the peer present first for its
      // disappearance to mean anything.
      if (condition(latest_)) return latest_;
    }
    return std::nullopt;
  }

  static std::optional<LANDiscoveredPeer> withSession(const LANDiscoveredPeer::List& list,
                                                      const std::string& sid) {
    for (const auto& peer : list) {
      if (peer.sessionID == sid) return peer;
    }
    return std::nullopt;
  }

  // Members are destroyed in reverse order, so the browse ends before the DNS-SD object it was
  // opened on.
  testing::TempDir dir_;
  std::shared_ptr<platform::dnssd::DnsSd> dnssd_;
  std::unique_ptr<LANDiscoveredPeer::Stream> browse_;
  LANDiscoveredPeer::List latest_;
};

TEST_F(BonjourLabTest, AnAdvertisedReceiverIsFoundAndResolvesToItsAddress) {
  auto receiver = startReceiver();
  const std::string sid = sessionID(receiver->peer());
  const auto list = listWhere([&](const auto& l) { return withSession(l, sid).has_value(); });
  ASSERT_TRUE(list) << "the receiver was not found";
  const auto peer = *withSession(*list, sid);
  EXPECT_EQ(peer.name, "Tindrel on Mac");
  EXPECT_FALSE(peer.supportsPIN);

  // The time limit covers the resolve alone; finding the receiver may already have taken several
  // seconds.
  const auto started = std::chrono::steady_clock::now();
  const LANAddress address = peer.resolve(*dnssd_);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  EXPECT_EQ(address, (LANAddress{receiver->peer().address, receiver->peer().port}));
}

TEST_F(BonjourLabTest, ArmingAndDisarmingPinHostingShowInARunningBrowse) {
  auto receiver = startReceiver();
  const std::string sid = sessionID(receiver->peer());
  ASSERT_TRUE(listWhere([&](const auto& l) { return withSession(l, sid).has_value(); }));
  receiver->armPIN("TD2L.own");
  EXPECT_TRUE(listWhere([&](const auto& l) {
    const auto peer = withSession(l, sid);
    // The peer has to be listed as well; in the disarmed check below this keeps a vanished entry
    // from passing as one without the flag.
    return peer && peer->supportsPIN;
  }));
  {
    receiver->disarmPIN();
  }
  // The refresh is requested here, so the check does not depend on disarmPIN publishing a new
  // record by itself.
  receiver->scheduleTXTRefresh();
  EXPECT_TRUE(listWhere([&](const auto& l) {
    const auto peer = withSession(l, sid);
    return peer && !peer->supportsPIN;
  }));
}

TEST_F(BonjourLabTest, AStoppedReceiverDisappearsAndCannotBeResolved) {
  auto receiver = startReceiver();
  const std::string sid = sessionID(receiver->peer());
  const auto list = listWhere([&](const auto& l) { return withSession(l, sid).has_value(); });
  ASSERT_TRUE(list);
  // This copy is taken while the receiver is still listed, and it is resolved after the
  // withdrawal, as a user tapping an outdated entry would do.
  const auto stale = *withSession(*list, sid);
  receiver->stop();
  EXPECT_TRUE(listWhere([&](const auto& l) { return !withSession(l, sid).has_value(); }));

  const auto started = std::chrono::steady_clock::now();
  try {
    stale.resolve(*dnssd_);
    ADD_FAILURE() << "a withdrawn receiver resolved";
  } catch (const LANError& error) {
    EXPECT_EQ(error, LANError::connection());
  }
  // Failure has to come within a bounded time too: a resolve that ended in the right error only
  // after 4.5 s or more would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4500ms);
}

TEST_F(BonjourLabTest, AnAdvertisementWithNobodyListeningFailsToResolve) {
  // Published by hand for a port where nothing listens: the name resolves, the connection
  // does not become ready.
  const auto publication = dnssd_->publish(
      "Nobody home", std::string(kBonjourServiceType), std::string(kBonjourDomain), 9,
      {{"sid", std::string(64, 'c')}});
  const auto list = listWhere([](const auto& l) {
    return withSession(l, std::string(64, 'c')).has_value();
  });
  ASSERT_TRUE(list);
  EXPECT_THROW(withSession(*list, std::string(64, 'c'))->resolve(*dnssd_), LANError);
}

TEST_F(BonjourLabTest, TwoReceiversWithTheSameNameAreBothListed) {
  auto first = startReceiver();
  auto second = startReceiver();
  const std::string a = sessionID(first->peer());
  const std::string b = sessionID(second->peer());
  // Both must be in the same list. Finding them in two successive lists would also happen if one
  // entry kept replacing the other.
  const auto list = listWhere([&](const auto& l) {
    return withSession(l, a).has_value() && withSession(l, b).has_value();
  });
  ASSERT_TRUE(list) << "one receiver hid the other";
  // Both were advertised under the same requested name, so the list entries need distinct ids to
  // stay separate.
  EXPECT_NE(withSession(*list, a)->id, withSession(*list, b)->id);
}

}  // namespace
}  // namespace tindrel::lan
