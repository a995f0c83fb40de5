#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "FakeDnsSd.h"
#include "ReceiverTestSupport.h"
#include "formats/Cancellation.h"
#include "formats/FileUtilities.h"
#include "lan/BonjourService.h"
#include "lan/HexMAC.h"
#include "lan/LANError.h"
#include "lan/LANReceiver.h"
#include "lan/LANSender.h"
#include "platform/Log.h"
#include "platform/crypto/SecureRandom.h"
#include "support/CapturedLog.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

namespace tindrel::lan {
namespace {

using namespace std::chrono_literals;
using testing::ArrivingPackage;
using testing::eventually;
using testing::isListening;
using testing::RawClient;
namespace fs = std::filesystem;

const std::string kID = "0123456789abcdef0123456789abcdef";
const std::string kOtherID = "fedcba9876543210fedcba9876543210";
const std::string kLinkedCode =
    "TD2L.0a000002.5000.AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA."
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
const std::string kOtherCode =
    "TD2L.0a000003.5000.AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA."
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

class LANReceiverTest : public ::testing::Test {
 protected:
  std::shared_ptr<LANReceiver> start(std::chrono::milliseconds tick = 10ms,
                                     std::optional<std::optional<std::uint64_t>> freeBytes = {}) {
    LANReceiverOptions options;
    if (freeBytes)
      options.availableCapacity = [free = *freeBytes](const fs::path&) { return free; };
    options.clock = &clock_;
    options.chooseAddress = [] { return LocalIPv4{"127.0.0.1", "7f000001"}; };
    options.tickInterval = tick;
    return LANReceiver::create(dir_.path(), platform::randomKey256(), options);
  }

  fs::path file(const std::string& name, const platform::Bytes& bytes) {
    const fs::path path = dir_ / name;
    testing::writeFile(path, bytes);
    return path;
  }

  static void send(LANReceiver& receiver, const fs::path& package) {
    withLANConnection(receiver.peer(), 2000, 5, {}, nullptr, std::nullopt,
                      [&](int socket, const std::string& nonce) {
                        sendLANPackage(socket, nonce, package, receiver.peer(), nullptr);
                      });
  }

  // A SEND of `bytes` under a chosen id, as a sender that retries would make it.
  static void sendRaw(LANReceiver& receiver, const std::string& id, const platform::Bytes& bytes) {
    RawClient client(receiver);
    const std::string size = std::to_string(bytes.size());
    client.sendLine(client.sendCommand(size, id));
    ASSERT_EQ(client.readLine(), "READY " + client.mac(readyMACInput(client.nonce(), size, id)));
    client.sendBytes(bytes);
    ASSERT_EQ(client.readLine(), "OK " + client.mac(okMACInput(client.nonce(), size, id)));
  }

  // True when a CHECK is still answered: the receiver goes on serving after a refusal.
  static bool answersCheck(LANReceiver& receiver) {
    try {
      RawClient client(receiver);
      client.sendLine("CHECK " + client.mac(checkMACInput(client.nonce())));
      return client.readLine() == "CHECKED " + client.mac(checkedMACInput(client.nonce()));
    } catch (const LANError&) {
      return false;
    }
  }

  static std::vector<std::string> spoolNames(const LANReceiver& receiver) {
    return testing::entryNames(receiver.spool());
  }

  testing::TempDir dir_;
  testing::ManualClock clock_;
};

TEST_F(LANReceiverTest, StoresPackagesByteIdenticalAndSignalsEachArrival) {
  auto receiver = start();
  EXPECT_EQ(receiver->peer().address, "127.0.0.1");
  EXPECT_TRUE(receiver->spool().filename().string().starts_with("lan-"));
  EXPECT_EQ(fs::status(receiver->spool()).permissions(), fs::perms::owner_all);
  auto arrivals = receiver->packageArrivals();

  std::size_t stored = 0;
  for (const std::size_t size : {std::size_t{1}, kPackageChunkSize, kPackageChunkSize + 1,
                                 std::size_t{3 * 1024 * 1024 + 5}}) {
    SCOPED_TRACE(size);
    const auto content = testing::patternBytes(size, static_cast<std::uint8_t>(size));
    send(*receiver, file("package.bin", content));
    ASSERT_TRUE(arrivals.nextWithin(2s)) << "no arrival event";
    const auto waiting = receiver->waitingPackages();
    ASSERT_EQ(waiting.size(), ++stored);
    const bool found = std::any_of(waiting.begin(), waiting.end(), [&](const fs::path& p) {
      return fs::file_size(p) == size && testing::readFile(p) == content;
    });
    EXPECT_TRUE(found);
  }
  for (const auto& name : spoolNames(*receiver)) {
    EXPECT_TRUE(name.ends_with(".tindrel")) << name << " is visible in the spool";
  }
}

TEST_F(LANReceiverTest, AcknowledgesADuplicateWithoutStoringItTwice) {
  auto receiver = start();
  auto arrivals = receiver->packageArrivals();
  const auto content = testing::patternBytes(1000);
  sendRaw(*receiver, kID, content);
  ASSERT_TRUE(arrivals.nextWithin(2s));

  // The retry after a lost OK: same id, all bytes again, an OK, and nothing new.
  sendRaw(*receiver, kID, testing::patternBytes(1000, 9));
  EXPECT_EQ(spoolNames(*receiver), std::vector<std::string>{kID + ".tindrel"});
  EXPECT_EQ(testing::readFile(receiver->spool() / (kID + ".tindrel")), content);
  // An arrival is signalled before the OK goes out, so none can still be on its way.
  EXPECT_FALSE(arrivals.nextWithin(0ms)) << "a duplicate must not signal an arrival";

  // Recognised by its file too, after the in-memory list has forgotten the id.
  auto restarted = start();
  fs::copy_file(receiver->spool() / (kID + ".tindrel"), restarted->spool() / (kID + ".tindrel"));
  sendRaw(*restarted, kID, testing::patternBytes(1000, 7));
  EXPECT_EQ(testing::readFile(restarted->spool() / (kID + ".tindrel")), content);
}

TEST_F(LANReceiverTest, ClosesOnBadCommandsWithoutAWordAndKeepsServing) {
  auto receiver = start();
  const std::string goodMACText = std::string(64, '0');
  const struct {
    const char* what;
    std::function<std::string(const RawClient&)> line;
  } cases[] = {
      {"empty line", [](const RawClient&) { return std::string(); }},
      {"unknown word", [](const RawClient&) { return std::string("HELLO there"); }},
      {"lower-case word",
       [](const RawClient& c) { return "check " + c.mac(checkMACInput(c.nonce())); }},
      {"doubled space",
       [](const RawClient& c) { return "CHECK  " + c.mac(checkMACInput(c.nonce())); }},
      {"trailing space",
       [](const RawClient& c) { return "CHECK " + c.mac(checkMACInput(c.nonce())) + " "; }},
      {"CHECK with a wrong MAC", [&](const RawClient&) { return "CHECK " + goodMACText; }},
      {"CHECK with a capital MAC",
       [](const RawClient& c) {
         std::string mac = c.mac(checkMACInput(c.nonce()));
         for (auto& ch : mac) ch = static_cast<char>(std::toupper(ch));
         return "CHECK " + mac;
       }},
      {"CHECK for another connection",
       [](const RawClient& c) { return "CHECK " + c.mac(checkMACInput(std::string(32, 'a'))); }},
      {"SEND size 0", [](const RawClient& c) { return c.sendCommand("0", kID); }},
      {"SEND size 2^32 + 1", [](const RawClient& c) { return c.sendCommand("4294967297", kID); }},
      {"SEND size -1", [](const RawClient& c) { return c.sendCommand("-1", kID); }},
      {"SEND size +5", [](const RawClient& c) { return c.sendCommand("+5", kID); }},
      {"SEND size 05", [](const RawClient& c) { return c.sendCommand("05", kID); }},
      {"SEND id with a capital",
       [](const RawClient& c) { return c.sendCommand("5", "A" + kID.substr(1)); }},
      {"SEND id of 31", [](const RawClient& c) { return c.sendCommand("5", kID.substr(1)); }},
      {"SEND id of 33", [](const RawClient& c) { return c.sendCommand("5", kID + "0"); }},
      {"SEND with a wrong MAC",
       [](const RawClient&) { return "SEND 5 " + kID + " " + std::string(64, 'a'); }},
      {"SEND with one field too few", [](const RawClient&) { return "SEND 5 " + kID; }},
      {"PAIR from an address that is not private",
       [](const RawClient&) { return std::string("PAIR abcd"); }},
      {"UNPAIR without a link",
       [](const RawClient& c) { return "UNPAIR " + c.mac(unpairMACInput(c.nonce())); }},
      {"PIN1 from an address that is not private",
       [](const RawClient&) { return std::string("PIN1 a b"); }},
      {"a line at the limit", [](const RawClient&) { return std::string(kCommandLineLimit, 'x'); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(*receiver);
    client.sendLine(c.line(client));
    EXPECT_TRUE(client.closedWithoutReply());
  }
  EXPECT_TRUE(answersCheck(*receiver));
  EXPECT_TRUE(spoolNames(*receiver).empty());
  EXPECT_TRUE(isListening(*receiver));
}

TEST_F(LANReceiverTest, EndsALineThatTakesLongerThanTheDeadline) {
  auto receiver = start(1h);
  RawClient client(*receiver);
  // Every reading of the clock now moves it a second on, so the reader's deadline passes
  // after twenty bytes however fast they come.
  clock_.setStepPerReading(1s);
  client.sendBytes(platform::Bytes(40, 'x'));
  EXPECT_TRUE(client.closedWithoutReply());
  clock_.setStepPerReading(0s);
  clock_.set(clock_.now() - 1min);
  EXPECT_TRUE(answersCheck(*receiver));
}

TEST_F(LANReceiverTest, RefusesPackagesBeyondTheSpoolLimits) {
  auto receiver = start();
  const fs::path spool = receiver->spool();
  for (int i = 0; i < 127; ++i) {
    testing::writeFile(spool / ("waiting-" + std::to_string(1000 + i) + ".tindrel"), {});
  }
  sendRaw(*receiver, kID, testing::patternBytes(10));  // the 128th is still admitted

  RawClient refused(*receiver);
  refused.sendLine(refused.sendCommand("10", kOtherID));
  EXPECT_TRUE(refused.closedWithoutReply());
  // Even a duplicate is refused once 128 wait.
  RawClient duplicate(*receiver);
  duplicate.sendLine(duplicate.sendCommand("10", kID));
  EXPECT_TRUE(duplicate.closedWithoutReply());

  for (const auto& entry : fs::directory_iterator(spool)) fs::remove(entry.path());
  // Waiting packages of 2^32 - 1 bytes in all admit one more byte, not two.
  { std::ofstream(spool / "big.tindrel"); }
  fs::resize_file(spool / "big.tindrel", 4294967295ULL);
  RawClient tooMuch(*receiver);
  tooMuch.sendLine(tooMuch.sendCommand("2", kOtherID));
  EXPECT_TRUE(tooMuch.closedWithoutReply());
  sendRaw(*receiver, kOtherID, platform::Bytes{42});
}

// Fault pinned: the duplicate check that follows admission threw (the spool's target could not
// be examined), the package stayed marked as arriving for the receiver's life, and
// stopUnlessBusy refused to stop it ever after.
TEST_F(LANReceiverTest, AnArrivalWhoseTargetCannotBeExaminedLeavesTheReceiverFreeToStop) {
  auto receiver = start(1h);
  // A link to itself cannot be examined (ELOOP), whatever the permissions: root is no exception.
  const fs::path target = receiver->spool() / (kID + ".tindrel");
  fs::create_symlink(target.filename(), target);
  std::error_code examined;
  ASSERT_FALSE(fs::exists(target, examined));
  ASSERT_EQ(examined, std::errc::too_many_symbolic_link_levels);

  const auto finishedBefore = receiver->finishedConnections();
  {
    RawClient client(*receiver);
    client.sendLine(client.sendCommand("3", kID));
    EXPECT_TRUE(client.closedWithoutReply());
  }
  ASSERT_TRUE(eventually([&] { return receiver->finishedConnections() > finishedBefore; }));
  fs::remove(target);
  EXPECT_TRUE(receiver->stopUnlessBusy());
  EXPECT_FALSE(isListening(*receiver));
}

TEST_F(LANReceiverTest, RefusesAPackageLargerThanTheFreeSpace) {
  auto receiver = start(10ms, std::optional<std::uint64_t>(100));
  RawClient tooLarge(*receiver);
  tooLarge.sendLine(tooLarge.sendCommand("101", kID));
  EXPECT_TRUE(tooLarge.closedWithoutReply());
  sendRaw(*receiver, kID, testing::patternBytes(100));

  // A volume that does not report its free space does not block a package.
  auto unknown = start(10ms, std::optional<std::uint64_t>());
  sendRaw(*unknown, kID, testing::patternBytes(100));
}

TEST_F(LANReceiverTest, AnInterruptedPackageLeavesNoPartialFileAndIsReportedInterrupted) {
  auto receiver = start();
  auto progress = receiver->progressUpdates();
  {
    RawClient client(*receiver);
    client.sendLine(client.sendCommand("1000", kID));
    ASSERT_TRUE(client.readLine().starts_with("READY "));
    client.sendBytes(platform::Bytes(10, 1));
  }  // the sender goes away mid-package
  std::optional<LANIncomingProgress> last;
  ASSERT_TRUE(eventually([&] {
    while (auto value = progress.nextWithin(10ms)) last = *value;
    return last && last->interrupted;
  }));
  EXPECT_EQ(last->packageID, kID);
  EXPECT_EQ(last->total, 1000);
  // Regression: the interruption was published while the part file was still being removed.
  EXPECT_TRUE(spoolNames(*receiver).empty());
  // A watcher that starts now sees nothing arriving (a current value would be handed over as
  // the stream is made).
  auto late = receiver->progressUpdates();
  EXPECT_FALSE(late.nextWithin(0ms));

  // A leftover part file from a failed SEND goes with the next admitted one.
  testing::writeFile(receiver->spool() / (kOtherID + ".part"), platform::Bytes(3, 0));
  sendRaw(*receiver, kID, platform::Bytes{1});
  EXPECT_EQ(spoolNames(*receiver), std::vector<std::string>{kID + ".tindrel"});
}

TEST_F(LANReceiverTest, StopsAfterThreeHundredSecondsWithoutActivity) {
  auto receiver = start();
  auto arrivals = receiver->packageArrivals();
  clock_.advance(299s + 900ms);
  // The worker checks for idleness before it serves a connection: it found the receiver live.
  EXPECT_TRUE(answersCheck(*receiver));
  EXPECT_TRUE(isListening(*receiver));
  clock_.advance(100ms);
  EXPECT_TRUE(eventually([&] { return !isListening(*receiver); }));
  EXPECT_FALSE(arrivals.nextWithin(2s));
  EXPECT_TRUE(arrivals.isFinished());
  EXPECT_THROW(RawClient{*receiver}, LANError);
}

TEST_F(LANReceiverTest, AConnectionAfterTheIdleLimitStopsTheReceiverInsteadOfBeingServed) {
  auto receiver = start(1h);  // no idle check: only the connection finds the receiver idle
  clock_.advance(300s);
  EXPECT_THROW(RawClient{*receiver}, LANError);
  EXPECT_TRUE(eventually([&] { return !isListening(*receiver); }));
}

TEST_F(LANReceiverTest, LinkStateFollowsActivity) {
  auto receiver = start(1h);
  EXPECT_FALSE(receiver->activeLinkedCode());
  receiver->checkLinkable(kLinkedCode);
  receiver->recordLink(kLinkedCode);
  EXPECT_EQ(receiver->activeLinkedCode(), kLinkedCode);
  EXPECT_THROW(receiver->recordLink(kOtherCode), LANError);
  try {
    receiver->checkLinkable(kOtherCode);
    ADD_FAILURE();
  } catch (const LANError& error) {
    EXPECT_EQ(error, LANError::pending());
  }

  // Linking again with the same code refreshes the activity; touching with another does not.
  clock_.advance(200s);
  receiver->recordLink(kLinkedCode);
  clock_.advance(200s);
  EXPECT_EQ(receiver->activeLinkedCode(), kLinkedCode);
  receiver->touchLink(kOtherCode);
  clock_.advance(100s);
  EXPECT_FALSE(receiver->activeLinkedCode()) << "300 s after the last activity";
  try {
    receiver->recordLink(kLinkedCode);
    ADD_FAILURE();
  } catch (const LANError& error) {
    EXPECT_EQ(error, LANError::expired());
  }
}

TEST_F(LANReceiverTest, ARunningLinkRefusesEveryOtherAddress) {
  auto receiver = start();
  receiver->recordLink(kLinkedCode);  // the linked peer is 10.0.0.2; loopback is not it
  RawClient client(*receiver);
  client.sendLine("CHECK " + client.mac(checkMACInput(client.nonce())));
  EXPECT_TRUE(client.closedWithoutReply());
}

TEST_F(LANReceiverTest, StoppedReceiverEndsStreamsAndStaysStopped) {
  auto receiver = start();
  sendRaw(*receiver, kID, platform::Bytes{1, 2, 3});
  auto progress = receiver->progressUpdates();
  receiver->stop();
  receiver->stop();
  // The last values of the package may still be queued; after them the stream ends.
  int values = 0;
  while (progress.nextWithin(1s)) ASSERT_LT(++values, 3);
  EXPECT_TRUE(progress.isFinished());

  // A late watcher of a stopped receiver learns that a package waits, then the stream ends.
  auto arrivals = receiver->packageArrivals();
  EXPECT_TRUE(arrivals.nextWithin(100ms));
  EXPECT_FALSE(arrivals.nextWithin(100ms));
  EXPECT_TRUE(receiver->progressUpdates().isFinished());
  EXPECT_THROW(receiver->recordLink(kLinkedCode), LANError);

  // Stopping keeps the spool; closing removes it.
  EXPECT_EQ(receiver->waitingPackages().size(), 1u);
  receiver->close();
  receiver->close();
  EXPECT_TRUE(eventually([&] { return !fs::exists(receiver->spool()); }));
  EXPECT_THROW(receiver->waitingPackages(), fs::filesystem_error);
}

// Fault pinned: the receiver's end removed its spool with every committed package in it, so a
// quit before a check deleted what senders had been told was delivered.
TEST_F(LANReceiverTest, AnOwnerKeepingTheSpoolFindsItsPackagesAfterTheReceiverEndsButNoPartialOne) {
  fs::path spool;
  {
    auto receiver = start();
    spool = receiver->spool();
    sendRaw(*receiver, kID, platform::Bytes{1, 2, 3});
    testing::writeFile(spool / (kOtherID + ".part"), platform::Bytes(3, 0));
    receiver->keepSpoolOnClose();
  }
  EXPECT_EQ(testing::entryNames(spool), std::vector<std::string>{kID + ".tindrel"});
  EXPECT_EQ(testing::readFile(spool / (kID + ".tindrel")), (platform::Bytes{1, 2, 3}));
}

TEST_F(LANReceiverTest, PublishedProgressReachesWatchersButInterruptedIsNotKept) {
  auto receiver = start();
  auto watcher = receiver->progressUpdates();
  const LANIncomingProgress arriving{kID, 10, 100, false};
  receiver->publishIncoming(arriving);
  EXPECT_EQ(watcher.nextWithin(1s), std::optional(std::optional(arriving)));
  auto late = receiver->progressUpdates();
  EXPECT_EQ(late.nextWithin(1s), std::optional(std::optional(arriving)));

  LANIncomingProgress interrupted = arriving;
  interrupted.interrupted = true;
  receiver->publishIncoming(interrupted);
  EXPECT_EQ(watcher.nextWithin(1s), std::optional(std::optional(interrupted)));
  auto later = receiver->progressUpdates();
  EXPECT_FALSE(later.nextWithin(0ms));
}

TEST_F(LANReceiverTest, RemembersTheLast1024CommittedIDs) {
  auto receiver = start(1h);
  auto idOf = [](int i) {
    std::string id = std::to_string(100000 + i);
    return std::string(32 - id.size(), 'a') + id;
  };
  for (int i = 0; i < 1025; ++i) {
    const fs::path part = receiver->spool() / (idOf(i) + ".part");
    const fs::path final = receiver->spool() / (idOf(i) + ".tindrel");
    testing::writeFile(part, {});
    receiver->commitPackage(part, final, idOf(i));
    fs::remove(final);  // opened and gone: only the remembered id still knows it
  }
  // The oldest id is forgotten and stored again; the newest is still known as a duplicate.
  sendRaw(*receiver, idOf(0), platform::Bytes{1});
  sendRaw(*receiver, idOf(1024), platform::Bytes{2});
  EXPECT_EQ(spoolNames(*receiver), std::vector<std::string>{idOf(0) + ".tindrel"});
}

TEST_F(LANReceiverTest, CancellingOrStoppingResetsTheArrivingPackagesConnectionAndKeepsNothing) {
  const struct {
    const char* what;
    std::function<void(LANReceiver&)> end;
  } cases[] = {
      {"cancel", [](LANReceiver& r) { EXPECT_TRUE(r.cancelIncoming()); }},
      {"stop", [](LANReceiver& r) { r.stop(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto receiver = start(1h);
    EXPECT_FALSE(receiver->cancelIncoming()) << "nothing is arriving yet";
    const auto finishedBefore = receiver->finishedConnections();
    ArrivingPackage arriving(*receiver, kID);
    c.end(*receiver);
    // Regression: the receiver only shut its side down and went on reading, so a sender
    // blocked on a full window waited out its socket time-out. A reset reaches it at once.
    char byte = 0;
    errno = 0;
    EXPECT_EQ(::recv(arriving.client.socket(), &byte, 1, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
    ASSERT_TRUE(eventually([&] { return receiver->finishedConnections() > finishedBefore; }));
    EXPECT_TRUE(spoolNames(*receiver).empty());
    EXPECT_FALSE(receiver->cancelIncoming()) << "nothing is arriving any more";
  }
}

TEST_F(LANReceiverTest, ACancelledPackageIsReportedInterruptedOnlyOnceItsPartFileIsGone) {
  auto receiver = start(1h);
  ArrivingPackage arriving(*receiver, kID);
  ASSERT_TRUE(receiver->cancelIncoming());
  std::optional<LANIncomingProgress> last;
  ASSERT_TRUE(eventually([&] {
    while (auto value = arriving.progress.nextWithin(10ms)) last = *value;
    return last && last->interrupted;
  }));
  EXPECT_TRUE(spoolNames(*receiver).empty());
  // The receiver goes on serving.
  sendRaw(*receiver, kOtherID, platform::Bytes{7});
  EXPECT_EQ(spoolNames(*receiver), std::vector<std::string>{kOtherID + ".tindrel"});
}

TEST_F(LANReceiverTest, SilentConnectionsNeverHoldUpACommand) {
  auto receiver = start(1h);
  // Twice as many strangers as the receiver waits for, none of which ever sends a line.
  std::vector<std::unique_ptr<RawClient>> strangers;
  for (std::size_t i = 0; i < 2 * LANReceiver::kMaxUnidentifiedConnections; ++i) {
    strangers.push_back(std::make_unique<RawClient>(*receiver));
  }
  // Regression: connections were served one at a time, each allowed 20 s for its first line.
  EXPECT_TRUE(answersCheck(*receiver));
  sendRaw(*receiver, kID, platform::Bytes{1, 2, 3});
  EXPECT_EQ(spoolNames(*receiver), std::vector<std::string>{kID + ".tindrel"});
  // The oldest strangers were dropped to make room; the newest are still waited for.
  EXPECT_TRUE(strangers.front()->closedWithoutReply());
  EXPECT_TRUE(isListening(*receiver));
}

TEST_F(LANReceiverTest, DropsTheOldestConnectionWithoutACommandBeyondTheCap) {
  auto receiver = start(1h);
  std::vector<std::unique_ptr<RawClient>> waiting;
  for (std::size_t i = 0; i < LANReceiver::kMaxUnidentifiedConnections; ++i) {
    waiting.push_back(std::make_unique<RawClient>(*receiver));
  }
  const auto finishedBefore = receiver->finishedConnections();
  RawClient newest(*receiver);
  EXPECT_TRUE(waiting.front()->closedWithoutReply()) << "the oldest goes first";
  EXPECT_EQ(receiver->finishedConnections(), finishedBefore + 1);
  // Those still waited for can still be served.
  waiting.back()->sendLine("CHECK " + waiting.back()->mac(checkMACInput(waiting.back()->nonce())));
  EXPECT_EQ(waiting.back()->readLine(),
            "CHECKED " + waiting.back()->mac(checkedMACInput(waiting.back()->nonce())));
}

TEST_F(LANReceiverTest, TheLastOwnerLettingGoDuringAnAdvertisementRefreshIsSafe) {
  auto receiver = start(10ms);
  auto dnssd = std::make_shared<testing::FakeDnsSd>();
  receiver->advertise(dnssd, std::string(kMacServiceName));
  receiver->armPIN("TD2L.own");
  auto arrivals = receiver->packageArrivals();

  // The refresh at the window's end runs on the window's timer; it is held there while the
  // test's owner lets go of the receiver on another thread.
  std::mutex mutex;
  std::condition_variable changed;
  bool refreshing = false;
  bool release = false;
  dnssd->onNextTxtRecord([&] {
    std::unique_lock lock(mutex);
    refreshing = true;
    changed.notify_all();
    changed.wait_for(lock, 10s, [&] { return release; });
  });
  clock_.advance(LANReceiver::kPinWindow);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return refreshing; }));
  }
  std::atomic<bool> letGo = false;
  std::thread owner([&] {
    receiver.reset();
    letGo = true;
  });
  // Regression: the refresh held the receiver through the advertisement, so the owner's reset
  // returned at once and the worker, releasing the last reference, joined itself and the
  // process terminated. Now the owner's reset stops the receiver and waits for the worker.
  EXPECT_TRUE(eventually([&] { return letGo || arrivals.isFinished(); }));
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  owner.join();
  EXPECT_TRUE(letGo);
}

TEST_F(LANReceiverTest, RefusedConnectionsAreLoggedByTheCheckThatFailedAndNeverWithTheToken) {
  // What the receiver logged while the test ran; the sink may be called from the worker.
  const testing::CapturedLog log(platform::LogCategory::receiver);
  auto receiver = start(1h);
  const struct {
    const char* what;
    std::function<void(RawClient&)> act;
    const char* logged;
  } cases[] = {
      {"wrong MAC", [](RawClient& c) { c.sendLine("CHECK " + std::string(64, '0')); },
       "the MAC does not match"},
      {"unknown word", [](RawClient& c) { c.sendLine("HELLO"); }, "unknown command"},
      {"line too long", [](RawClient& c) { c.sendLine(std::string(kCommandLineLimit, 'x')); },
       "over the length limit"},
  };
  const std::string tokenHex = lowercaseHex(receiver->peer().token);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto finishedBefore = receiver->finishedConnections();
    {
      RawClient client(*receiver);
      c.act(client);
      EXPECT_TRUE(client.closedWithoutReply());
    }
    ASSERT_TRUE(eventually([&] { return receiver->finishedConnections() > finishedBefore; }));
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(c.logged) != std::string::npos;
    })) << "no line names the check";
    for (const auto& line : lines) EXPECT_EQ(line.find(tokenHex), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace tindrel::lan
