// PIN pairing between two real receivers on the lab's two addresses: the host's receiver
// serves the "PIN1" connection, the entering side connects from its own receiver's address.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "ReceiverTestSupport.h"
#include "formats/Base64Url.h"
#include "lan/LANConnection.h"
#include "lan/LANError.h"
#include "lan/LANReceiver.h"
#include "lan/LineProtocol.h"
#include "lan/PinPairing.h"
#include "platform/crypto/SecureRandom.h"
#include "support/Environment.h"
#include "support/TempDir.h"

namespace tindrel::lan {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

using testing::environment;

// The code names the receiver's own address, port and token, but its last field is random, so two
// calls give different codes. SetUp therefore calls this once per receiver and keeps the result
// for the comparisons.
std::string codeOf(const LANReceiver& receiver) {
  return "TD2L." + receiver.addressHex() + "." + std::to_string(receiver.peer().port) + "." +
         formats::encodeBase64Url(receiver.peer().token) + "." +
         formats::encodeBase64Url(platform::randomKey256());
}

class PinPairingLabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (environment("TINDREL_NETLAB").empty()) {
      // GTEST_SKIP returns from SetUp and keeps the test body from running, so no test meets the
      // null receivers.
      GTEST_SKIP() << "needs the network lab: run through tests/netlab/netlab";
    }
    host_ = LANReceiver::create(dir_ / "host", platform::randomKey256());
    const std::string entering = environment("TINDREL_NETLAB_ADDR1");
    LANReceiverOptions options;
    // A single interface with the second lab address is offered, so the entering receiver takes
    // that address, while the host chooses its own with the default options.
    options.chooseAddress = [entering] {
      const auto address = choosePrivateIPv4({{"en1", addressBits(entering), true, true}});
      return *address;
    };
    entering_ = LANReceiver::create(dir_ / "entering", platform::randomKey256(), options);
    hostCode_ = codeOf(*host_);
    enteringCode_ = codeOf(*entering_);
    host_->armPIN(hostCode_);
  }

  static std::uint32_t addressBits(const std::string& dotted) {
    unsigned a, b, c, d;
    std::sscanf(dotted.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    return a << 24 | b << 16 | c << 8 | d;
  }

  // The entering side's exchange, run the way the engine runs it, on a thread of its own.
  std::future<std::string> enter(LANSendCancellation& cancellation) {
    // The thread uses the fixture and the cancellation by reference. A future from std::async
    // waits in its destructor, so a test must declare the cancellation before the exchange, and a
    // test that returns early still waits for the exchange to end.
    return std::async(std::launch::async, [this, &cancellation] {
      LANConnection connection(host_->peer(), kLinkConnectTimeoutMs, kPinSocketTimeoutSeconds, {},
                               &cancellation, entering_->peer().address, platform::systemClock());
      return clientPINPairing(
          connection.socket(), cancellation,
          [this](std::shared_ptr<LANPinPrompt> prompt) {
            // The exchange calls this while the test's thread polls for the prompt, hence the
            // lock. A null prompt is ignored, so a test can still question the last real prompt
            // after the exchange is over.
            std::lock_guard lock(promptMutex_);
            if (prompt) enteringPrompt_ = prompt;
          },
          enteringCode_, entering_->peer(), host_->peer().address, host_->peer().port);
    });
  }

  // Polls because the host serves the connection outside the test's thread. If the wait runs out
  // the result is null, so callers assert on it before use.
  std::shared_ptr<LANPinPrompt> hostedPrompt() {
    std::shared_ptr<LANPinPrompt> prompt;
    eventually([&] {
      prompt = host_->pinHosting().prompt;
      return prompt != nullptr;
    });
    return prompt;
  }

  std::shared_ptr<LANPinPrompt> enteringPrompt() {
    std::shared_ptr<LANPinPrompt> prompt;
    eventually([&] {
      std::lock_guard lock(promptMutex_);
      prompt = enteringPrompt_;
      return prompt != nullptr;
    });
    return prompt;
  }

  // Waits for the exchange and uses up the future. Success gives nullopt, and exceptions other
  // than LANError go on to the test.
  static std::optional<LANError> failureOf(std::future<std::string>& exchange) {
    try {
      exchange.get();
      return std::nullopt;
    } catch (const LANError& error) {
      return error;
    }
  }

  testing::TempDir dir_;
  std::shared_ptr<LANReceiver> host_;
  std::shared_ptr<LANReceiver> entering_;
  std::string hostCode_;
  std::string enteringCode_;
  std::mutex promptMutex_;
  std::shared_ptr<LANPinPrompt> enteringPrompt_;
};

TEST_F(PinPairingLabTest, MatchingPINsLinkBothSides) {
  LANSendCancellation cancellation;
  auto exchange = enter(cancellation);
  const auto hosted = hostedPrompt();
  ASSERT_TRUE(hosted && hosted->displayedPIN());
  const auto entered = enteringPrompt();
  ASSERT_TRUE(entered);
  EXPECT_EQ(entered->expected(), *hosted->displayedPIN()) << "both sides derive one PIN";
  // The host shows the PIN, so its user approves without giving one; the entering user has to
  // supply the digits.
  EXPECT_TRUE(hosted->approve(std::nullopt));
  EXPECT_TRUE(entered->approve(*hosted->displayedPIN()));

  const std::string received = exchange.get();
  EXPECT_EQ(received, hostCode_);
  // The exchange only returns the host's code to the entering side, so the test records that link
  // itself. The host records its own link on another thread, which is why that one is polled.
  entering_->recordLink(received);
  EXPECT_EQ(entering_->activeLinkedCode(), hostCode_);
  EXPECT_TRUE(eventually([&] { return host_->activeLinkedCode() == enteringCode_; }));
  EXPECT_FALSE(host_->pinHosting().invite) << "hosting ends with the pairing";
}

TEST_F(PinPairingLabTest, AWrongPINThreeTimesRejects) {
  LANSendCancellation cancellation;
  auto exchange = enter(cancellation);
  const auto hosted = hostedPrompt();
  const auto entered = enteringPrompt();
  ASSERT_TRUE(hosted && entered);
  EXPECT_TRUE(hosted->approve(std::nullopt));
  // The guess differs from the PIN whatever it is: only a PIN of 000000 turns it into 000001.
  const std::string wrong = *hosted->displayedPIN() == "000000" ? "000001" : "000000";
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(entered->approve(wrong));
  EXPECT_FALSE(entered->approve(*hosted->displayedPIN())) << "decided for good";
  EXPECT_EQ(failureOf(exchange), LANError::pinRejected());
  EXPECT_FALSE(host_->activeLinkedCode());
  EXPECT_FALSE(entering_->activeLinkedCode());
}

TEST_F(PinPairingLabTest, CancellingTheEnteringSideEndsBothAtOnce) {
  LANSendCancellation cancellation;
  auto exchange = enter(cancellation);
  const auto hosted = hostedPrompt();
  ASSERT_TRUE(hosted && enteringPrompt());
  // Timing starts once both prompts exist, so connecting and agreeing on the PIN do not count
  // towards the two seconds.
  const auto started = std::chrono::steady_clock::now();
  cancellation.cancel();
  EXPECT_EQ(failureOf(exchange), LANError::pinRejected());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  // The host sees the connection close and stops waiting for its own user, without a disarm.
  EXPECT_TRUE(eventually([&] { return hosted->accepted() == false; }));
  EXPECT_TRUE(eventually([&] { return host_->pinHosting().prompt == nullptr; }));
}

TEST_F(PinPairingLabTest, DisarmingTheHostEndsTheEnteringSideToo) {
  LANSendCancellation cancellation;
  auto exchange = enter(cancellation);
  ASSERT_TRUE(hostedPrompt());
  const auto entered = enteringPrompt();
  ASSERT_TRUE(entered);
  host_->disarmPIN();
  // The host resets the connection, and the entering side stops waiting for its user's PIN.
  EXPECT_EQ(failureOf(exchange), LANError::pinRejected());
  EXPECT_EQ(entered->accepted(), false);
  EXPECT_FALSE(entering_->activeLinkedCode());
}

}  // namespace
}  // namespace tindrel::lan
