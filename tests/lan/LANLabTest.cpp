// A real receiver on the lab's first address and clients on its second: the only place where a
// client has a private address, which PAIR, UNPAIR and the link gate depend on.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ReceiverTestSupport.h"
#include "formats/Base64Url.h"
#include "formats/FileStamp.h"
#include "formats/PackageFormat.h"
#include "formats/PairCode.h"
#include "lan/LANConnection.h"
#include "lan/LANError.h"
#include "lan/LANReceiver.h"
#include "lan/LANSender.h"
#include "lan/LineProtocol.h"
#include "lan/PairBlob.h"
#include "platform/crypto/SecureRandom.h"
#include "support/Environment.h"
#include "support/LabAddress.h"
#include "support/ManualClock.h"
#include "support/ScratchExt4.h"
#include "support/TempDir.h"

namespace tindrel::lan {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::isListening;
using testing::RawClient;
namespace fs = std::filesystem;

using testing::environment;
using testing::hexOfAddress;

// Joins kind, address, port, token and a last key with dots. The last key is random, so two calls
// with the same arguments still give different codes.
std::string lanCode(const std::string& dotted, std::uint16_t port, const platform::Key256& token) {
  return std::string(formats::kLANKind) + "." + hexOfAddress(dotted) + "." + std::to_string(port) +
         "." + formats::encodeBase64Url(token) + "." +
         formats::encodeBase64Url(platform::randomKey256());
}

// The sender's error, or nothing when the exchange succeeded.
std::optional<LANError> failureOf(const std::function<void()>& exchange) {
  // Only a LANError becomes a value; other exceptions pass through and fail the test. Comparing
  // the result with nullopt therefore asserts success.
  try {
    exchange();
    return std::nullopt;
  } catch (const LANError& error) {
    return error;
  }
}

// Gives each test its own receiver and directory. The helpers open one connection per call and
// bind it to the `from` address, which is how a test chooses who the receiver thinks is calling.
class LANLabTest : public ::testing::Test {
 protected:
  // Outside the lab the skip returns from here with receiver_ still null. That is harmless to the
  // tests, since GoogleTest does not run a test body after its SetUp skipped or failed an
  // assertion.
  void SetUp() override {
    if (environment("TINDREL_NETLAB").empty()) {
      GTEST_SKIP() << "needs the network lab: run through tests/netlab/netlab";
    }
    receiverAddress_ = environment("TINDREL_NETLAB_ADDR0");
    clientAddress_ = environment("TINDREL_NETLAB_ADDR1");
    ASSERT_FALSE(receiverAddress_.empty());
    ASSERT_FALSE(clientAddress_.empty());
    receiver_ = LANReceiver::create(dir_.path(), platform::randomKey256());
  }

  // The reference belongs to the current receiver. Fetch it again after receiver_ is replaced, as
  // the power-cut test does, instead of keeping it.
  const formats::LANPeer& peer() const { return receiver_->peer(); }

  // The code of a device at the client address, as its own receiver would hand it out.
  std::string clientCode() const {
    // The token is new on each call, so two codes stand for two devices at one address. A test
    // that needs the same device twice must keep the string.
    return lanCode(clientAddress_, 41000, platform::randomKey256());
  }

  // Runs `body` on a connection from `from`, as the real sender opens it.
  template <class Body>
  void exchangeFrom(const std::string& from, Body&& body) {
    // Applies the link timeouts; packages go through sendPackage, which uses the send timeouts.
    // The null stands where the cancelling test passes its cancellation object.
    withLANConnection(peer(), kLinkConnectTimeoutMs, kLinkSocketTimeoutSeconds, {}, nullptr, from,
                      std::forward<Body>(body));
  }

  // The nonce handed to the callback belongs to this one connection and goes into the command's
  // proof. That is why each command here opens a connection of its own.
  std::optional<LANError> check(const std::string& from) {
    return failureOf([&] {
      exchangeFrom(from, [&](int socket, const std::string& nonce) {
        sendAuthenticatedCommand(socket, nonce, peer(), kCheckWord, kCheckedWord);
      });
    });
  }

  // A refused code shows up as LANError::connection(), because the receiver closes without a reply
  // and gives no reason.
  std::optional<LANError> pair(const std::string& from, const std::string& code) {
    return failureOf([&] {
      exchangeFrom(from, [&](int socket, const std::string& nonce) {
        sendPairCommand(socket, nonce, code, peer());
      });
    });
  }

  std::optional<LANError> unpair(const std::string& from) {
    return failureOf([&] {
      exchangeFrom(from, [&](int socket, const std::string& nonce) {
        sendAuthenticatedCommand(socket, nonce, peer(), kUnpairWord, kUnpairedWord);
      });
    });
  }

  // Unlike the helpers above, this lets a LANError escape, so a failed send fails the test by
  // itself. The progress callback overwrites the total each time, and the last value reported is
  // returned.
  std::int64_t sendPackage(const std::string& from, const fs::path& package) {
    std::int64_t sent = 0;
    withLANConnection(peer(), kSendConnectTimeoutMs, kSendSocketTimeoutSeconds, {}, nullptr, from,
                      [&](int socket, const std::string& nonce) {
                        sendLANPackage(socket, nonce, package, peer(),
                                       [&](std::int64_t total) { sent = total; });
                      });
    return sent;
  }

  // Both the source's name and its pattern follow from the size, so a second call with the same
  // size rewrites the same source file. The cast keeps only the low byte: 1000 gives 232, and
  // 100000 gives 160.
  fs::path makePackage(std::size_t plainSize) {
    const fs::path source = dir_ / ("source-" + std::to_string(plainSize));
    testing::writeFile(source,
                       testing::patternBytes(plainSize, static_cast<std::uint8_t>(plainSize)));
    return formats::PackageFormat::write(source, formats::FileStamp::of(source), dir_ / "outbox",
                                         dir_.path(), platform::randomKey256(), nullptr);
  }

  testing::TempDir dir_;
  std::string receiverAddress_;
  std::string clientAddress_;
  // Declared after dir_, so it is destroyed first and this reference to the receiver is gone
  // before its directory is.
  std::shared_ptr<LANReceiver> receiver_;
};

TEST_F(LANLabTest, ListensOnTheFirstLabInterfaceUnderACodeThatParses) {
  EXPECT_EQ(peer().address, receiverAddress_);
  EXPECT_EQ(receiver_->addressHex(), hexOfAddress(receiverAddress_));
  // Put together from the receiver's own address text instead of through lanCode, so a wrong
  // addressHex() would show up in the parse.
  const std::string code = std::string(formats::kLANKind) + "." + receiver_->addressHex() + "." +
                           std::to_string(peer().port) + "." +
                           formats::encodeBase64Url(peer().token) + "." +
                           formats::encodeBase64Url(platform::randomKey256());
  const auto parsed = formats::PairCode::parse(code);
  ASSERT_TRUE(parsed.peer);
  // Address, port and token must survive the round trip. The code's last part was made up just
  // above and is unknown to the receiver, so it plays no part in this comparison.
  EXPECT_EQ(*parsed.peer, peer());
  EXPECT_NE(peer().port, 0);
}

TEST_F(LANLabTest, StoresPackagesFromAnotherAddressByteIdentical) {
  // Subscribed before the first send, so that no arrival can slip by before anyone listens.
  auto arrivals = receiver_->packageArrivals();
  const struct {
    const char* what;
    std::size_t plainSize;
  } cases[] = {
      {"the package of an empty file", 0},
      {"a package smaller than one chunk", 1000},
      {"a package of several MiB", 6 * 1024 * 1024 + 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path package = makePackage(c.plainSize);
    const auto content = testing::readFile(package);
    // The sender counts the bytes of the package file, not those of the plain source. The cast
    // avoids comparing signed with unsigned.
    EXPECT_EQ(sendPackage(clientAddress_, package), static_cast<std::int64_t>(content.size()));
    ASSERT_TRUE(arrivals.nextWithin(2s)) << "no arrival event";
    const auto waiting = receiver_->waitingPackages();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(testing::readFile(waiting.front()), content);
    // Taking the package away lets the next round expect exactly one again, and lets the last
    // check expect an empty spool.
    fs::remove(waiting.front());
  }
  EXPECT_TRUE(testing::entryNames(receiver_->spool()).empty()) << "a part file was left behind";
}

// Fault pinned: the package's bytes were flushed before the OK but not the name they were moved
// to, so a power cut in the seconds after the sender was told the file arrived left it under the
// partial name, which the next package's admission purges.
TEST_F(LANLabTest, APackageAcknowledgedBeforeAPowerCutIsWaitingAfterIt) {
  // Receives the reason when the scratch file system cannot be made, and the skip then shows it.
  std::string whyNot;
  const auto scratch = testing::ScratchExt4::make(dir_.path(), whyNot);
  if (!scratch) GTEST_SKIP() << whyNot;
  // Replaces the fixture's receiver with one whose spool lies on the scratch file system, the only
  // part the power cut touches.
  receiver_ = LANReceiver::create(scratch->root() / "work", platform::randomKey256());
  // Copied now because the receiver is gone by the time the spool is read again.
  const fs::path spool = receiver_->spool();
  // The package is made under the fixture's directory, outside the scratch file system, so the
  // sender's copy does not depend on the cut.
  const fs::path package = makePackage(100000);
  const auto content = testing::readFile(package);

  sendPackage(clientAddress_, package);
  // The power goes before the receiver does, so nothing written during its shutdown can help the
  // file survive. The receiver is then dropped before the remount, so it no longer works in the
  // directory.
  scratch->cutPower();
  receiver_.reset();
  scratch->remount();

  const auto names = testing::entryNames(spool);
  // One entry with the final extension means the rename itself reached the disk. A lost rename
  // would leave the partial name or nothing.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(fs::path(names.front()).extension(), formats::package::kExtension);
  EXPECT_EQ(testing::readFile(spool / names.front()), content);
}

TEST_F(LANLabTest, AnswersCheckFromEitherAddressWhileUnlinked) {
  EXPECT_EQ(check(clientAddress_), std::nullopt);
  EXPECT_EQ(check(receiverAddress_), std::nullopt);
  // This call binds no address, so it shows that the ordinary sender is answered as well.
  EXPECT_NO_THROW(checkLANPeer(peer()));
  // A successful CHECK proves the token but must not create a link.
  EXPECT_FALSE(receiver_->activeLinkedCode());
}

TEST_F(LANLabTest, PairLinksOnlyACodeNamingTheConnectingAddressThatIsNotItsOwn) {
  // Holds the receiver's real port and token, so parsing cannot be the reason for its refusal.
  const std::string ownCode = lanCode(receiverAddress_, peer().port, peer().token);
  const struct {
    const char* what;
    std::string from;
    std::string code;
  } refused[] = {
      {"a code naming another address", clientAddress_,
       lanCode(receiverAddress_, 41000, platform::randomKey256())},
      {"the receiver's own code, from its own address", receiverAddress_, ownCode},
      // The session is the token's, wherever the code says the device is.
      {"the receiver's token under the connecting address", clientAddress_,
       lanCode(clientAddress_, peer().port, peer().token)},
      {"a code that is not a local-network code", clientAddress_,
       "TD1C." + formats::encodeBase64Url(platform::randomKey256())},
      // Regression: a code followed by a Unicode line separator was linked, separator and all.
      {"a code with bytes that are not ASCII", clientAddress_, clientCode() + "\u2028"},
  };
  // These run before any link exists. Once a device is linked, the link itself would refuse some
  // of them and hide the rule under test.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pair(c.from, c.code), LANError::connection());
    EXPECT_FALSE(receiver_->activeLinkedCode());
  }

  {
    SCOPED_TRACE("a blob sealed for another connection");
    RawClient client(*receiver_, clientAddress_);
    // The code inside is one the receiver would accept from this address. Only the nonce it was
    // sealed for is wrong, so a blob copied from another connection gets nowhere.
    client.sendLine(std::string(kPairWord) + " " +
                    sealPairBlob(clientCode(), peer().token, std::string(kNonceLength, 'a')));
    EXPECT_TRUE(client.closedWithoutReply());
    EXPECT_FALSE(receiver_->activeLinkedCode());
  }

  // Kept as a string because renewing the link below takes the identical code, while clientCode()
  // would make a new device.
  const std::string linked = clientCode();
  ASSERT_EQ(pair(clientAddress_, linked), std::nullopt);
  EXPECT_EQ(receiver_->activeLinkedCode(), linked);
  // A second device at the same address may not take over the link; the first may renew it.
  EXPECT_EQ(pair(clientAddress_, clientCode()), LANError::connection());
  EXPECT_EQ(receiver_->activeLinkedCode(), linked);
  EXPECT_EQ(pair(clientAddress_, linked), std::nullopt);
  EXPECT_EQ(receiver_->activeLinkedCode(), linked);
}

TEST_F(LANLabTest, WhileLinkedServesOnlyTheLinkedAddress) {
  const std::string linked = clientCode();
  ASSERT_EQ(pair(clientAddress_, linked), std::nullopt);

  // Whatever the command, the other address gets the greeting and then silence.
  const struct {
    const char* what;
    std::function<std::string(const RawClient&)> line;
  } commands[] = {
      {"CHECK", [](const RawClient& c) { return "CHECK " + c.mac(checkMACInput(c.nonce())); }},
      {"SEND", [](const RawClient& c) { return c.sendCommand("10", std::string(32, 'b')); }},
      {"PAIR",
       [&](const RawClient& c) {
         return "PAIR " + sealPairBlob(lanCode(receiverAddress_, 41000, platform::randomKey256()),
                                       peer().token, c.nonce());
       }},
      {"UNPAIR", [](const RawClient& c) { return "UNPAIR " + c.mac(unpairMACInput(c.nonce())); }},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.what);
    RawClient client(*receiver_, receiverAddress_);
    client.sendLine(c.line(client));
    EXPECT_TRUE(client.closedWithoutReply());
  }
  EXPECT_THROW(checkLANPeer(peer()), LANError) << "the unbound sender comes from the first address";
  // The refused SEND must not have left even a part file.
  EXPECT_TRUE(testing::entryNames(receiver_->spool()).empty());
  EXPECT_EQ(receiver_->activeLinkedCode(), linked);

  // The same receiver still answers and stores for the linked address, so the silence above came
  // from the gate and not from a receiver that had stopped.
  EXPECT_EQ(check(clientAddress_), std::nullopt);
  auto arrivals = receiver_->packageArrivals();
  sendPackage(clientAddress_, makePackage(100));
  EXPECT_TRUE(arrivals.nextWithin(2s));
  EXPECT_EQ(receiver_->waitingPackages().size(), 1u);
}

TEST_F(LANLabTest, UnpairFromTheLinkedAddressIsAnsweredAndStopsTheReceiver) {
  // The caller's proof is valid here; what is missing is a link to end.
  EXPECT_EQ(unpair(clientAddress_), LANError::connection()) << "no link yet";
  ASSERT_EQ(pair(clientAddress_, clientCode()), std::nullopt);
  {
    SCOPED_TRACE("a MAC for another connection");
    RawClient client(*receiver_, clientAddress_);
    // Proves knowledge of the token, but for a made-up nonce. Accepting it would let an UNPAIR
    // from one connection be repeated on another.
    client.sendLine("UNPAIR " + client.mac(unpairMACInput(std::string(kNonceLength, 'a'))));
    EXPECT_TRUE(client.closedWithoutReply());
  }
  EXPECT_EQ(unpair(receiverAddress_), LANError::connection()) << "not the linked address";
  // None of the three refusals may have stopped the receiver, or the stop tested below would prove
  // nothing.
  ASSERT_TRUE(isListening(*receiver_));

  // Opened while the receiver still runs, so the test can watch the stream end with it.
  auto arrivals = receiver_->packageArrivals();
  EXPECT_EQ(unpair(clientAddress_), std::nullopt);
  // The client can have its answer before the listener has closed, so this polls instead of
  // looking once.
  EXPECT_TRUE(eventually([&] { return !isListening(*receiver_); }));
  EXPECT_FALSE(arrivals.nextWithin(1s));
  // Tells a finished stream from the one-second wait simply running out.
  EXPECT_TRUE(arrivals.isFinished());
  EXPECT_FALSE(receiver_->activeLinkedCode());
  EXPECT_TRUE(check(clientAddress_).has_value()) << "a stopped receiver serves nobody";
}

TEST_F(LANLabTest, CancellingWakesAConnectThatGetsNoAnswerAtOnce) {
  // An address inside the lab's network that no interface holds: the connect waits for an
  // answer that never comes, as it would for a device that left the network.
  const formats::LANPeer absent{"10.77.0.3", 9, platform::randomKey256()};
  // Declared before the future, whose destructor waits for the thread, so the thread cannot
  // outlive the object it points to.
  LANSendCancellation cancellation;
  auto attempt = std::async(std::launch::async, [&] {
    return failureOf([&] {
      withLANConnection(absent, kSendConnectTimeoutMs, kSendSocketTimeoutSeconds, {}, &cancellation,
                        clientAddress_, [](int, const std::string&) {});
    });
  });
  // Still running after 300 ms means the connect is really waiting. An immediate refusal would end
  // the attempt by itself and leave nothing to cancel.
  ASSERT_EQ(attempt.wait_for(300ms), std::future_status::timeout) << "the connect did not wait";
  const auto cancelled = std::chrono::steady_clock::now();
  cancellation.cancel();
  ASSERT_EQ(attempt.wait_for(2s), std::future_status::ready);
  // Measured from the cancel, so the attempt must have been woken and not just have reached its
  // connect timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 1s);
  EXPECT_EQ(attempt.get(), LANError::connection());
}

TEST_F(LANLabTest, IdleStrangersNeitherHoldUpRealSendsNorKeepTheReceiverAwake) {
  // Minutes pass by advancing this clock, without waiting for them. It is declared before the
  // receiver, which is given a pointer to it.
  testing::ManualClock clock;
  LANReceiverOptions options;
  options.clock = &clock;
  // The short real-time tick lets the receiver notice an advanced clock soon.
  options.tickInterval = 10ms;
  auto receiver = LANReceiver::create(dir_.path(), platform::randomKey256(), options);
  auto arrivals = receiver->packageArrivals();
  const fs::path package = makePackage(4000);
  // Aims at the local receiver. The fixture's sendPackage would go to receiver_, which runs on its
  // own options.
  const auto send = [&] {
    withLANConnection(receiver->peer(), kSendConnectTimeoutMs, kSendSocketTimeoutSeconds, {},
                      nullptr, clientAddress_, [&](int socket, const std::string& nonce) {
                        sendLANPackage(socket, nonce, package, receiver->peer(), nullptr);
                      });
  };
  // Returning the connections keeps all 40 open for as long as the caller holds the vector. They
  // share the real sender's address, so the receiver cannot tell them from it by address.
  const auto strangers = [&] {
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 40; ++i)
      idle.push_back(std::make_unique<RawClient>(*receiver, clientAddress_));
    return idle;
  };

  // Six minutes of strangers that never send a line, with a real package every minute.
  for (int minute = 0; minute < 6; ++minute) {
    SCOPED_TRACE(minute);
    const auto idle = strangers();
    // Regression: each stranger held the receiver for up to 20 s, so real sends timed out.
    ASSERT_NO_THROW(send());
    EXPECT_TRUE(arrivals.nextWithin(5s)) << "the package arrived";
    // Six steps of 60 s make 360 s in all, past the 300 s limit, yet real sends are only 60 s
    // apart. Without them counting as activity the receiver would end during the loop.
    clock.advance(60s);
    EXPECT_TRUE(receiver->isListening());
  }
  EXPECT_TRUE(receiver->isLive()) << "past 300 s, kept awake by the real sends alone";

  // Strangers alone are no activity: the receiver ends 300 s after the last real send.
  const auto idle = strangers();
  // The last real send was already 60 s back, so this puts it 360 s in the past. The new strangers
  // must not have restarted the count.
  clock.advance(LANReceiver::kIdleLimit);
  EXPECT_TRUE(eventually([&] { return !receiver->isListening(); }));
}

}  // namespace
}  // namespace tindrel::lan
