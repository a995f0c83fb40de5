// Linking, PIN pairing, checking and unlinking between two engines on the lab's two addresses.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "core/EngineTestSupport.h"
#include "core/RelaySend.h"
#include "formats/TransferError.h"
#include "lan/LANError.h"
#include "lan/ReceiverTestSupport.h"
#include "support/Environment.h"
#include "support/FarNamespace.h"
#include "support/ManualClock.h"

namespace tindrel::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lan::LANError;
using lan::LANPinPrompt;
using testing::eventually;
using testing::isListening;
using testing::LocalDevice;

// The error an operation ended with, or nothing when it succeeded.
template <class Operation>
std::optional<LANError> lanFailureOf(Operation operation) {
  // Turns only a LANError into a value. Any other exception passes through and fails the test that
  // called this, so an unexpected kind of error is not mistaken for the expected one.
  try {
    operation();
    return std::nullopt;
  } catch (const LANError& error) {
    return error;
  }
}

// Holds two engines that share one manual clock but live in different network namespaces. Whatever
// b does on the calling thread that opens a connection or a listener has to go through atB() or
// enterPIN(); a's operations run where the test runs.
class EnginePeerLabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::environment("TINDREL_NETLAB").empty())
      GTEST_SKIP() << "needs the network lab: run through tests/netlab/netlab";
    // b sits across the lab's veth link: each side must reach the other from its own address,
    // which the link gate checks.
    addressA_ = testing::environment("TINDREL_NETLAB_NEAR_ADDR");
    addressB_ = testing::environment("TINDREL_NETLAB_FAR_ADDR");
    farNamespace_ = testing::environment("TINDREL_NETLAB_FAR_NAMESPACE");
    // A lab that sets only some of these variables fails here instead of giving puzzling
    // connection errors later.
    ASSERT_FALSE(addressA_.empty() || addressB_.empty() || farNamespace_.empty());
    // Both devices read the same clock, so one advance() ages both ends of a link together.
    a_ = std::make_unique<LocalDevice>(addressA_, &clock_);
    b_ = std::make_unique<LocalDevice>(addressB_, &clock_);
  }

  // Runs one of b's operations on the calling thread moved into b's namespace.
  template <class Operation>
  auto atB(Operation operation) {
    // The guard lives until the operation has returned. On Linux a socket stays in the namespace
    // of the thread that created it, so a listener opened in here keeps serving from b's side
    // afterwards.
    const testing::InFarNamespace far(farNamespace_);
    return operation();
  }

  fs::path source(const std::string& name, std::size_t size) {
    const fs::path path = files_.path() / name;
    testing::writeFile(path, testing::patternBytes(size, 3));
    return path;
  }

  // b enters the PIN that a hosts; the future ends with b's pairing.
  std::future<void> enterPIN(std::uint16_t port, std::stop_token stop = {}) {
    // Pairing blocks until both PINs are settled, while the test has to answer the prompts, so it
    // needs its own thread. Without launch::async it could be deferred until get(), and no prompt
    // would appear. The future's destructor waits for the pairing, so a test that leaves early
    // still waits for it to end.
    return std::async(std::launch::async, [this, port, stop] {
      const testing::InFarNamespace far(farNamespace_);
      b_->engine->pairWithPIN(
          addressA_, port,
          [this](std::shared_ptr<LANPinPrompt> prompt) {
            // The callback runs on the pairing's side while the test polls entered_, so both take
            // the mutex.
            std::lock_guard lock(mutex_);
            // A null prompt is passed over, so entered_ keeps the last real one.
            if (prompt) entered_ = prompt;
          },
          stop);
    });
  }
  // Gives null when no prompt came in time; callers assert on the result before they use it.
  std::shared_ptr<LANPinPrompt> enteredPrompt() {
    std::shared_ptr<LANPinPrompt> prompt;
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(mutex_);
      prompt = entered_;
      return prompt != nullptr;
    })) << "the entering side was never prompted";
    return prompt;
  }
  // Asks the engine's state anew on each try and keeps the prompt it finds, so no callback or lock
  // is needed on this side. Null after a time-out, as above.
  std::shared_ptr<LANPinPrompt> hostedPrompt() {
    std::shared_ptr<LANPinPrompt> prompt;
    EXPECT_TRUE(eventually([&] {
      return (prompt = a_->engine->pinPairingState().prompt) != nullptr;
    })) << "the host was never prompted";
    return prompt;
  }
  // Only for local codes: the peer is read without a check.
  std::uint16_t portOf(const std::string& code) {
    return formats::PairCode::parse(code).peer->port;
  }
  std::optional<std::string> linkOf(LocalDevice& device) {
    return device.engine->localReceiver()->activeLinkedCode();
  }

  // Declared before the devices, which are given its address: members are destroyed in reverse
  // order, so the clock outlives both engines.
  testing::ManualClock clock_;
  testing::TempDir files_;
  std::string addressA_;
  std::string addressB_;
  std::string farNamespace_;
  std::unique_ptr<LocalDevice> a_;
  std::unique_ptr<LocalDevice> b_;
  std::mutex mutex_;
  std::shared_ptr<LANPinPrompt> entered_;
};

TEST_F(EnginePeerLabTest, LinkingLeavesEachSideHoldingTheOthersCodeAndCarriesFilesBothWays) {
  const std::string codeB = atB([&] { return b_->engine->makeReceiveCode(); });
  a_->engine->linkPeer(codeB);
  // The test never asked a for a code; linking gave it one, and that is what b now holds.
  const auto codeA = a_->engine->localReceiveCode();
  ASSERT_TRUE(codeA);
  EXPECT_EQ(linkOf(*a_), codeB);
  EXPECT_EQ(linkOf(*b_), codeA);

  a_->engine->sendFiles(codeB, {source("there.bin", 2000)}, {}, {});
  EXPECT_EQ(b_->engine->checkForFiles(codeB, {}, {}).size(), 1u);
  // b answers over the same link, to the code it now holds.
  atB([&] { return b_->engine->sendFiles(*linkOf(*b_), {source("back.bin", 3000)}, {}, {}); });
  const auto back = a_->engine->checkForFiles(*codeA, {}, {});
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(testing::readFile(back[0]), testing::patternBytes(3000, 3));

  EXPECT_NO_THROW(a_->engine->checkPeer(codeB));
  // Its own code is no peer of a, and is refused with a TransferError instead of a connection
  // error.
  EXPECT_THROW(a_->engine->checkPeer(*codeA), formats::TransferError);
}

TEST_F(EnginePeerLabTest, LinkingRefusesOwnRelayAndSecondCodesBeforeAnyConnection) {
  const std::string codeB = atB([&] { return b_->engine->makeReceiveCode(); });
  const std::string ownCode = a_->engine->makeReceiveCode();
  try {
    a_->engine->linkPeer(ownCode);
    FAIL();
  } catch (const formats::TransferError& error) {
    EXPECT_EQ(error.errorDescription(), kOwnCode);
  }
  // The two 43-character fields have the length of 32 bytes in base64url, so the code is turned
  // down for being a relay code, not for its shape.
  EXPECT_EQ(lanFailureOf([&] {
              a_->engine->linkPeer("TD1W.abcdefghijklmnop." + std::string(43, 'j') + "." +
                                   std::string(43, 's'));
            }),
            LANError::invalid());

  a_->engine->linkPeer(codeB);
  // A third device beside b gives a code that would be usable if a were not linked already.
  LocalDevice c(addressB_, &clock_);
  const std::string codeC = atB([&] { return c.engine->makeReceiveCode(); });
  EXPECT_EQ(lanFailureOf([&] { a_->engine->linkPeer(codeC); }), LANError::pending());
  // The refused second link leaves the first as it was.
  EXPECT_EQ(linkOf(*a_), codeB);
}

TEST_F(EnginePeerLabTest, MatchingPINsLinkBothEngines) {
  const std::string codeA = a_->engine->armPINPairing();
  EXPECT_TRUE(a_->engine->pinPairingState().armed);
  auto pairing = enterPIN(portOf(codeA));
  const auto hosted = hostedPrompt();
  const auto entered = enteredPrompt();
  ASSERT_TRUE(hosted && entered && hosted->displayedPIN());
  // The host shows the PIN and so approves without one; the entering side has to supply the digits
  // it reads there.
  EXPECT_TRUE(hosted->approve(std::nullopt));
  EXPECT_TRUE(entered->approve(*hosted->displayedPIN()));
  // Waiting with a limit first reports a stuck pairing as a failure, where get() would just block.
  ASSERT_EQ(pairing.wait_for(10s), std::future_status::ready);
  EXPECT_NO_THROW(pairing.get());

  EXPECT_EQ(linkOf(*b_), codeA);
  // b is linked by the time its pairing returns, but a may take it in slightly later, so its side
  // is polled.
  EXPECT_TRUE(eventually([&] { return linkOf(*a_) == b_->engine->localReceiveCode(); }));
  EXPECT_FALSE(a_->engine->pinPairingState().armed) << "a linked receiver hosts no PIN";
  EXPECT_EQ(lanFailureOf([&] { a_->engine->armPINPairing(); }), LANError::pending());
}

TEST_F(EnginePeerLabTest, AWrongPINThreeTimesEndsUnlinked) {
  auto pairing = enterPIN(portOf(a_->engine->armPINPairing()));
  const auto hosted = hostedPrompt();
  const auto entered = enteredPrompt();
  ASSERT_TRUE(hosted && entered && hosted->displayedPIN());
  // With the host's approval already given, the wrong digits are the only thing left that can end
  // the pairing.
  hosted->approve(std::nullopt);
  // A fixed guess could happen to be the real PIN: if "000000" is displayed, "111111" is used
  // instead.
  const std::string wrong = *hosted->displayedPIN() == "000000" ? "111111" : "000000";
  for (int i = 0; i < 3; ++i) entered->approve(wrong);
  ASSERT_EQ(pairing.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(lanFailureOf([&] { pairing.get(); }), LANError::pinRejected());
  EXPECT_EQ(linkOf(*b_), std::nullopt);
}

TEST_F(EnginePeerLabTest, CancellingWhileThePINIsEnteredEndsAtOnceUnlinked) {
  std::stop_source stop;
  auto pairing = enterPIN(portOf(a_->engine->armPINPairing()), stop.get_token());
  // Waiting for the prompt makes sure the stop lands while the PIN is being entered, not while the
  // connection is still being made.
  ASSERT_TRUE(enteredPrompt());
  const auto started = std::chrono::steady_clock::now();
  stop.request_stop();
  ASSERT_EQ(pairing.wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // Which LANError a cancelled pairing ends with is left open; it only has to be one.
  EXPECT_TRUE(lanFailureOf([&] { pairing.get(); }));
  EXPECT_EQ(linkOf(*b_), std::nullopt);
}

TEST_F(EnginePeerLabTest, APINWindowThatHasClosedIsRefusedPromptly) {
  const std::string codeA = a_->engine->armPINPairing();
  // Closes the window by moving the shared clock, with no real waiting.
  clock_.advance(61s);
  EXPECT_FALSE(a_->engine->pinPairingState().armed);
  auto pairing = enterPIN(portOf(codeA));
  ASSERT_EQ(pairing.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(lanFailureOf([&] { pairing.get(); }));
  EXPECT_EQ(linkOf(*b_), std::nullopt);
}

TEST_F(EnginePeerLabTest, PairingWithItselfIsRefusedBeforeAnyConnection) {
  const std::string codeA = a_->engine->armPINPairing();
  // Runs on the calling thread with no prompt callback, since the refusal has to come before
  // either would matter.
  EXPECT_EQ(lanFailureOf([&] { a_->engine->pairWithPIN(addressA_, portOf(codeA), {}, {}); }),
            LANError::invalid());
}

TEST_F(EnginePeerLabTest, StoppingTheReceiverEndsTheLinkOnBothSides) {
  a_->engine->linkPeer(atB([&] { return b_->engine->makeReceiveCode(); }));
  a_->engine->stopLocalReceiver();
  EXPECT_FALSE(isListening(*a_->engine->localReceiver()));
  // b hears of the stop over the network, so its receiver is polled, while a's own is expected to
  // be closed already.
  EXPECT_TRUE(eventually([&] { return !isListening(*b_->engine->localReceiver()); }))
      << "the other side was told and stopped";
  EXPECT_EQ(linkOf(*a_), std::nullopt);
  EXPECT_EQ(linkOf(*b_), std::nullopt);
  EXPECT_TRUE(a_->engine->localReceiveCode()) << "the code stays for its spool";
}

TEST_F(EnginePeerLabTest, IdleReceiversEndTheLinkAfterFiveMinutes) {
  a_->engine->linkPeer(atB([&] { return b_->engine->makeReceiveCode(); }));
  // One second past the limit, on the clock both receivers read, so each side can expire by
  // itself.
  clock_.advance(lan::LANReceiver::kIdleLimit + 1s);
  EXPECT_TRUE(eventually([&] {
    return !isListening(*a_->engine->localReceiver()) && !isListening(*b_->engine->localReceiver());
  }));
  EXPECT_EQ(linkOf(*a_), std::nullopt);
  // A code whose receiver has gone idle is no longer offered as the current one.
  EXPECT_EQ(a_->engine->currentReceiveCode(CodeKind::wireless), std::nullopt);
}

TEST_F(EnginePeerLabTest, CancellingAnArrivingPackageEndsTheExchangeAndKeepsNothing) {
  const std::string codeB = atB([&] { return b_->engine->makeReceiveCode(); });
  // Cancelling reports whether it stopped something, so both an idle receiver and a code that is
  // not its own give false.
  EXPECT_FALSE(b_->engine->cancelIncomingPackage(codeB)) << "nothing is arriving";
  EXPECT_FALSE(b_->engine->cancelIncomingPackage("TD2L.other"));

  const auto receiverB = b_->engine->localReceiver();
  // Taken before the send, so that a later increase shows that a connection has ended since.
  const auto finishedBefore = receiverB->finishedConnections();
  bool cancelled = false;
  std::optional<std::chrono::steady_clock::time_point> cancelledAt;
  const ProgressCallback cancelMidStream =
      [&](const std::string&, const std::vector<formats::TindrelTransferFileProgress>& list) {
        // Starts trying past 8 of the 64 MiB, well inside the transfer. A try that returns false
        // is repeated at the next report, and after the first success no further cancel is sent.
        if (!cancelled && list[0].sentNetworkBytes.value_or(0) > 8 * 1024 * 1024) {
          cancelled = b_->engine->cancelIncomingPackage(codeB);
          if (cancelled) cancelledAt = std::chrono::steady_clock::now();
        }
      };
  const auto failure = lanFailureOf([&] {
    a_->engine->sendFiles(codeB, {source("large.bin", 64 * 1024 * 1024)}, cancelMidStream, {});
  });
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(failure);
  // Measured from the cancel, not the start, so sealing the package is not counted. The
  // sender used to wait out its 20 s socket time-out; a reset reaches it at once.
  EXPECT_LT(std::chrono::steady_clock::now() - *cancelledAt, 10s) << "the sender learns at once";
  // The sender's failure can come before the receiver has cleaned up after the connection.
  ASSERT_TRUE(eventually([&] { return receiverB->finishedConnections() > finishedBefore; }));
  EXPECT_TRUE(receiverB->waitingPackages().empty());
  // An empty waiting list could still hide a half-written package, so the folder itself is checked
  // too.
  EXPECT_TRUE(fs::is_empty(receiverB->spool()));
}

}  // namespace
}  // namespace tindrel::core
