// Packages a local receiver committed and no check opened before the run ended: kept with their
// spool and its secret, and opened at the next start.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/EngineTestSupport.h"
#include "core/KeptSpools.h"
#include "core/PairingStore.h"
#include "core/RelayCheck.h"
#include "formats/DurableFiles.h"
#include "formats/FileStamp.h"
#include "formats/PackageFormat.h"
#include "formats/PairCode.h"
#include "formats/Uuid.h"
#include "lan/LANError.h"
#include "platform/crypto/SecureRandom.h"
#include "support/LabAddress.h"
#include "support/SpoolRefusingKeychain.h"

namespace tindrel::core {
namespace {

namespace fs = std::filesystem;
using testing::CallbackLog;
using testing::LocalDevice;

const std::string kAlteredText = "The package was altered or created for a different pairing code.";

class KeptSpoolsTest : public ::testing::Test {
 protected:
  // A package of `name` sealed with `secret` committed to `spool` under `packageName`, as one
  // that arrived and waits for a check.
  fs::path commit(const fs::path& spool, const platform::Key256& secret, const std::string& name,
                  const std::string& content, const std::string& packageName) {
    const fs::path source = files_.path() / name;
    testing::writeFile(
        source,
        platform::ByteView(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    fs::create_directories(files_.path() / "packages");
    const fs::path staged =
        formats::PackageFormat::write(source, formats::FileStamp::of(source),
                                      files_.path() / "packages", files_.path(), secret, nullptr);
    const fs::path package = spool / packageName;
    fs::rename(staged, package);
    return package;
  }

  // A package for `code` left waiting in the spool of the receiver that serves it.
  fs::path leaveWaiting(
      TindrelPairedCore& engine, const std::string& code, const std::string& name,
      const std::string& content,
      const std::string& packageName = "0123456789abcdef0123456789abcdef.tindrel") {
    const auto receiver = engine.receiverServing(code);
    EXPECT_TRUE(receiver);
    return commit(receiver->spool(), formats::PairCode::parse(code).secret, name, content,
                  packageName);
  }

  // An engine on this device's work folder and keychain whose receivers listen on loopback
  // under a lab address's code that nothing here connects to: the engine of the first run, or
  // of the next start.
  // `keychain`, when given, stands between the engine and this device's keychain.
  std::unique_ptr<TindrelPairedCore> nextStart(platform::keychain::Keychain* keychain = nullptr,
                                               formats::DurableSync sync = {}) {
    TindrelPairedCoreConfiguration configuration;
    if (sync) configuration.sync = std::move(sync);
    configuration.work = device_.dir.path() / "work";
    configuration.receiverOptions.chooseAddress = [] {
      return lan::LocalIPv4{"127.0.0.1", testing::hexOfAddress("10.77.0.2")};
    };
    return std::make_unique<TindrelPairedCore>(configuration, device_.http,
                                               keychain ? *keychain : device_.keychain);
  }

  void SetUp() override { device_.engine = nextStart(); }

  std::string contentOfOnlyReceipt(TindrelPairedCore& engine) {
    const auto receipts = engine.unrecordedReceipts();
    if (receipts.size() != 1) return "receipts: " + std::to_string(receipts.size());
    const platform::Bytes bytes = testing::readFile(receipts[0]);
    return std::string(bytes.begin(), bytes.end());
  }

  bool secretKept(const fs::path& spool) {
    return device_.keychain
        .read(std::string(PairingStore::kKeychainService), *KeptSpools::accountOf(spool))
        .has_value();
  }

  testing::TempDir files_;
  LocalDevice device_{"127.0.0.1"};
};

// Fault pinned: closing the engine at a quit removed the spool with the package in it, though
// its sender had been told it was delivered.
TEST_F(KeptSpoolsTest, APackageLeftWaitingAtAQuitIsOpenedAtTheNextStartAndItsSpoolAndSecretGo) {
  const std::string code = device_.engine->makeReceiveCode();
  const fs::path spool = device_.engine->receiverServing(code)->spool();
  leaveWaiting(*device_.engine, code, "waiting.txt", "left at a quit");
  EXPECT_TRUE(secretKept(spool));
  device_.engine.reset();
  ASSERT_TRUE(fs::exists(spool));

  const auto next = nextStart();
  const KeptSpools::Opened opened = next->openLeftSpools();
  EXPECT_EQ(opened.files, 1u);
  EXPECT_EQ(opened.kept, 0u);
  EXPECT_EQ(contentOfOnlyReceipt(*next), "left at a quit");
  EXPECT_EQ(next->unrecordedReceipts()[0].filename(), "waiting.txt");
  EXPECT_FALSE(fs::exists(spool));
  EXPECT_FALSE(secretKept(spool));
  EXPECT_EQ(device_.keychain.size(), 0u);
}

// Fault pinned: the code's secret lived only in memory, so a killed run's spool stayed for good
// with packages nothing could open.
TEST_F(KeptSpoolsTest, APackageLeftByAKilledRunIsOpenedAtTheNextStart) {
  const std::string code = device_.engine->makeReceiveCode();
  const fs::path spool = device_.engine->receiverServing(code)->spool();
  leaveWaiting(*device_.engine, code, "killed.txt", "left at a kill");

  // Nothing of the first engine's end runs before the next start looks: as after a kill.
  const auto next = nextStart();
  EXPECT_EQ(next->openLeftSpools().files, 1u);
  EXPECT_EQ(contentOfOnlyReceipt(*next), "left at a kill");
  EXPECT_FALSE(fs::exists(spool));
  EXPECT_FALSE(secretKept(spool));
  device_.engine.reset();
  EXPECT_FALSE(fs::exists(spool));
}

TEST_F(KeptSpoolsTest, AnEmptySpoolGoesWithItsSecretAtTheNextStartAndTheLaterOneFindsNothing) {
  const std::string code = device_.engine->makeReceiveCode();
  const fs::path spool = device_.engine->receiverServing(code)->spool();
  device_.engine.reset();

  const auto next = nextStart();
  const KeptSpools::Opened opened = next->openLeftSpools();
  EXPECT_EQ(opened.files + opened.refused + opened.kept, 0u);
  EXPECT_FALSE(fs::exists(spool));
  EXPECT_EQ(device_.keychain.size(), 0u);
  EXPECT_TRUE(next->unrecordedReceipts().empty());
  next->openLeftSpools();
  EXPECT_TRUE(next->unrecordedReceipts().empty());
}

// Fault pinned: a spool holding packages whose item was gone stayed on disk through every later
// start, unopened and unmentioned.
TEST_F(KeptSpoolsTest, ASpoolWithoutItsSecretIsListedAsUnopenableAndGoesOnlyWhenRemoved) {
  const fs::path work = device_.dir.path() / "work";
  const fs::path empty = work / ("lan-" + formats::newUuidText());
  const fs::path holding = work / ("lan-" + formats::newUuidText());
  const fs::path notASpool = work / "lan-not-a-uuid";
  for (const fs::path& folder : {empty, holding, notASpool}) fs::create_directories(folder);
  for (const char* package : {"0.tindrel", "1.tindrel"})
    commit(holding, platform::randomKey256(), "unopenable.txt", "no secret for it", package);

  const auto next = nextStart();
  const KeptSpools::Opened opened = next->openLeftSpools();
  EXPECT_EQ(opened.unopenable, 2u);
  EXPECT_EQ(opened.unopenableSpools, std::vector<fs::path>{holding});
  EXPECT_EQ(opened.kept + opened.files + opened.refused, 0u);
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_TRUE(fs::exists(notASpool));
  EXPECT_TRUE(next->unrecordedReceipts().empty());
  // Still there until it has been told.
  EXPECT_EQ(testing::entryNames(holding), (std::vector<std::string>{"0.tindrel", "1.tindrel"}));

  next->removeUnopenableSpools(opened.unopenableSpools);
  EXPECT_FALSE(fs::exists(holding));
  const KeptSpools::Opened later = nextStart()->openLeftSpools();
  EXPECT_EQ(later.unopenable + later.kept + later.files, 0u);
}

TEST_F(KeptSpoolsTest, ASpoolWhoseSecretTheKeychainWouldNotReadStaysUnlessItWasNeverKept) {
  struct Case {
    const char* name;
    bool secretRefusedAtItsCode;
    bool unopenable;
  };
  const Case cases[] = {
      {"kept, the keychain locked at the start", false, false},
      {"refused when its code was made", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SpoolRefusingKeychain refusing(device_.keychain);
    refusing.setRefusing(c.secretRefusedAtItsCode);
    auto first = nextStart(&refusing);
    const std::string code = first->makeReceiveCode();
    const fs::path spool = first->receiverServing(code)->spool();
    leaveWaiting(*first, code, "waiting.txt", "waits");
    // As after a kill: nothing of the first engine's end runs before the next start looks.
    refusing.setRefusing(true);
    const auto next = nextStart(&refusing);
    const KeptSpools::Opened opened = next->openLeftSpools();
    EXPECT_EQ(opened.unopenable, c.unopenable ? 1u : 0u);
    EXPECT_EQ(opened.kept, c.unopenable ? 0u : 1u);
    EXPECT_TRUE(fs::exists(spool));
    next->removeUnopenableSpools(opened.unopenableSpools);
    EXPECT_EQ(fs::exists(spool), !c.unopenable);

    if (!c.unopenable) {
      // Once the keychain answers again, the spool opens.
      refusing.setRefusing(false);
      EXPECT_EQ(nextStart(&refusing)->openLeftSpools().files, 1u);
      EXPECT_FALSE(fs::exists(spool));
    }
    first.reset();
    fs::remove_all(device_.dir.path() / "work");
  }
}

// Fault pinned: with the spool's secret refused by the keychain, a package left waiting at a quit
// stayed on disk for good, since no later run could open it.
TEST_F(KeptSpoolsTest, AQuitOpensWhatWaitsInASpoolWhoseSecretTheKeychainRefused) {
  testing::SpoolRefusingKeychain refusing(device_.keychain);
  auto engine = nextStart(&refusing);
  const std::string code = engine->makeReceiveCode();
  const auto receiver = engine->receiverServing(code);
  leaveWaiting(*engine, code, "first.txt", "one", "0.tindrel");
  leaveWaiting(*engine, code, "second.txt", "two", "1.tindrel");
  EXPECT_TRUE(engine->spoolSecretUnkept());

  EXPECT_EQ(engine->openSpoolAtQuit({}), 2u);
  EXPECT_FALSE(receiver->isListening());
  EXPECT_TRUE(receiver->waitingPackages().empty());
  EXPECT_EQ(engine->unrecordedReceipts().size(), 2u);
  engine.reset();

  const auto next = nextStart(&refusing);
  const KeptSpools::Opened opened = next->openLeftSpools();
  EXPECT_EQ(opened.unopenable + opened.kept + opened.files, 0u);
  EXPECT_EQ(next->unrecordedReceipts().size(), 2u) << "listed for the next start to record";
  EXPECT_FALSE(fs::exists(receiver->spool()));
}

TEST_F(KeptSpoolsTest, AQuitWithASecretKeptAsUsualOpensNothing) {
  const std::string code = device_.engine->makeReceiveCode();
  leaveWaiting(*device_.engine, code, "waiting.txt", "waits");
  EXPECT_FALSE(device_.engine->spoolSecretUnkept());
  EXPECT_EQ(device_.engine->openSpoolAtQuit({}), 0u);
  EXPECT_EQ(device_.engine->receiverServing(code)->waitingPackages().size(), 1u);
}

TEST_F(KeptSpoolsTest, AKeychainThatKeepsTheSecretAtTheQuitLeavesThePackagesToTheNextStart) {
  testing::SpoolRefusingKeychain refusing(device_.keychain);
  auto engine = nextStart(&refusing);
  const std::string code = engine->makeReceiveCode();
  const fs::path spool = engine->receiverServing(code)->spool();
  leaveWaiting(*engine, code, "waiting.txt", "kept at last");
  EXPECT_TRUE(fs::exists(spool / KeptSpools::kUnkeptMarker));

  refusing.setRefusing(false);
  EXPECT_EQ(engine->openSpoolAtQuit({}), 0u);
  EXPECT_TRUE(secretKept(spool));
  EXPECT_FALSE(fs::exists(spool / KeptSpools::kUnkeptMarker));
  EXPECT_FALSE(engine->spoolSecretUnkept());
  engine.reset();

  const auto next = nextStart(&refusing);
  EXPECT_EQ(next->openLeftSpools().files, 1u);
  EXPECT_EQ(contentOfOnlyReceipt(*next), "kept at last");
}

// A quit's opening that runs out of time stops between two packages: what it opened is listed,
// what it did not stays, and the next start tells of that once.
TEST_F(KeptSpoolsTest, AQuitStoppedPartWayKeepsWhatItDidNotOpenForTheNextStartToTell) {
  testing::SpoolRefusingKeychain refusing(device_.keychain);
  auto engine = nextStart(&refusing);
  const std::string code = engine->makeReceiveCode();
  const auto receiver = engine->receiverServing(code);
  leaveWaiting(*engine, code, "first.txt", "opened", "0.tindrel");
  leaveWaiting(*engine, code, "second.txt", "not opened", "1.tindrel");
  leaveWaiting(*engine, code, "third.txt", "not opened", "2.tindrel");

  std::stop_source quit;
  // The bound passes as the second package begins.
  const ProgressCallback gate =
      [&](const std::string&, const std::vector<formats::TindrelTransferFileProgress>& files) {
        if (files.size() > 1 && files[1].phase == "Verifying") quit.request_stop();
      };
  EXPECT_EQ(engine->openSpoolAtQuit(quit.get_token(), gate), 1u);
  EXPECT_EQ(contentOfOnlyReceipt(*engine), "opened");
  EXPECT_EQ(receiver->waitingPackages().size(), 2u);
  engine.reset();

  const auto next = nextStart(&refusing);
  const KeptSpools::Opened opened = next->openLeftSpools();
  EXPECT_EQ(opened.unopenable, 2u);
  next->removeUnopenableSpools(opened.unopenableSpools);
  EXPECT_FALSE(fs::exists(receiver->spool()));
  EXPECT_EQ(nextStart(&refusing)->openLeftSpools().unopenable, 0u);
}

// A check the quit stops may still be opening the spool: the quit's opening waits for it and then
// opens what the check left, each package once.
TEST_F(KeptSpoolsTest, AQuitOpensWhatARunningCheckLeftOnceTheCheckEnds) {
  std::mutex mutex;
  std::condition_variable changed;
  int syncs = 0;
  bool open = false;
  // Holds the first step's wait for the disk, the running check's, until the test opens it.
  class GatedStep final : public formats::DurableFiles {
   public:
    explicit GatedStep(std::function<void()> onWait) : onWait_(std::move(onWait)) {}
    void add(const fs::path&) override {}
    void wait() override { onWait_(); }

   private:
    std::function<void()> onWait_;
  };
  const formats::DurableSync gate = [&](const fs::path&) -> std::unique_ptr<formats::DurableFiles> {
    return std::make_unique<GatedStep>([&] {
      std::unique_lock lock(mutex);
      ++syncs;
      changed.notify_all();
      if (syncs == 1) changed.wait_for(lock, std::chrono::seconds(60), [&] { return open; });
    });
  };
  testing::SpoolRefusingKeychain refusing(device_.keychain);
  auto engine = nextStart(&refusing, gate);
  const std::string code = engine->makeReceiveCode();
  const auto receiver = engine->receiverServing(code);
  leaveWaiting(*engine, code, "checked.txt", "by the check", "0.tindrel");

  std::vector<fs::path> checked;
  std::thread check([&] { checked = engine->checkForFiles(code, {}, {}); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return syncs == 1; }));
  }
  // Arrived after the check listed the spool.
  leaveWaiting(*engine, code, "late.txt", "at the quit", "1.tindrel");
  std::size_t opened = 0;
  refusing.hold();
  std::thread quit([&] { opened = engine->openSpoolAtQuit({}); });
  // The quit's opening has stopped the receiver and asked the keychain; it now meets the check.
  ASSERT_TRUE(refusing.waitForHeldWrite());
  refusing.release();
  {
    std::lock_guard lock(mutex);
    open = true;
  }
  changed.notify_all();
  check.join();
  quit.join();

  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0].filename(), "checked.txt");
  EXPECT_EQ(opened, 1u);
  EXPECT_TRUE(receiver->waitingPackages().empty());
  EXPECT_EQ(engine->unrecordedReceipts().size(), 2u);
}

TEST_F(KeptSpoolsTest, ThisRunsOwnSpoolIsPassedByAndAPackageRefusedAtStartIsDropped) {
  // An earlier run's spool: one good package and one sealed for another code.
  const std::string earlier = device_.engine->makeReceiveCode();
  const fs::path earlierSpool = device_.engine->receiverServing(earlier)->spool();
  leaveWaiting(*device_.engine, earlier, "good.txt", "good", "0-good.tindrel");
  commit(earlierSpool, platform::randomKey256(), "forged.txt", "forged", "1-forged.tindrel");
  device_.engine.reset();

  const auto next = nextStart();
  const std::string current = next->makeReceiveCode();
  leaveWaiting(*next, current, "current.txt", "for this run's check");
  const KeptSpools::Opened opened = next->openLeftSpools();
  EXPECT_EQ(opened.files, 1u);
  EXPECT_EQ(opened.refused, 1u);
  EXPECT_EQ(contentOfOnlyReceipt(*next), "good");
  EXPECT_FALSE(fs::exists(earlierSpool));
  EXPECT_EQ(next->receiverServing(current)->waitingPackages().size(), 1u);
  EXPECT_EQ(device_.keychain.size(), 1u) << "only the current spool's secret stays";
}

TEST_F(KeptSpoolsTest, ANewCodeDropsTheSecretOfTheIdleSpoolItReplacesButNotOfOneThatHoldsPackages) {
  const std::string first = device_.engine->makeReceiveCode();
  const fs::path firstSpool = device_.engine->receiverServing(first)->spool();
  const std::string second = device_.engine->makeReceiveCode();
  const fs::path secondSpool = device_.engine->receiverServing(second)->spool();
  EXPECT_FALSE(secretKept(firstSpool));
  EXPECT_TRUE(secretKept(secondSpool));

  leaveWaiting(*device_.engine, second, "waiting.txt", "waits");
  EXPECT_THROW(device_.engine->makeReceiveCode(), lan::LANError);
  EXPECT_TRUE(secretKept(secondSpool));
  EXPECT_EQ(device_.keychain.size(), 1u) << "the refused receiver's secret went with it";
}

TEST_F(KeptSpoolsTest, AKeychainThatRefusesTheSecretStillGivesALocalCode) {
  device_.keychain.setRefusing(true);
  const std::string code = device_.engine->makeReceiveCode();
  EXPECT_TRUE(device_.engine->receiverServing(code));
  device_.keychain.setRefusing(false);
  EXPECT_EQ(device_.keychain.size(), 0u);
}

// Fault pinned: a local check that opened a good package beside a refused one reported only the
// good file, so the refused package was deleted without a word to anyone.
TEST_F(KeptSpoolsTest, ALocalCheckThatRefusesAPackageBesideAGoodOneTellsTheRefusalAndKeepsTheFile) {
  for (const bool goodFirst : {true, false}) {
    SCOPED_TRACE(goodFirst ? "good package first" : "refused package first");
    const std::string code = device_.engine->makeReceiveCode();
    const auto receiver = device_.engine->receiverServing(code);
    leaveWaiting(*device_.engine, code, "good.txt", "good", goodFirst ? "0.tindrel" : "1.tindrel");
    commit(receiver->spool(), platform::randomKey256(), "forged.txt", "forged",
           goodFirst ? "1.tindrel" : "0.tindrel");

    CallbackLog log;
    try {
      device_.engine->checkForFiles(code, log.progress(), log.status());
      ADD_FAILURE() << "the check ended as if everything arrived";
    } catch (const RefusedPackageError& refused) {
      EXPECT_EQ(refused.errorDescription(), kAlteredText);
      ASSERT_EQ(refused.restored().size(), 1u);
      EXPECT_EQ(refused.restored()[0].filename(), "good.txt");
      EXPECT_TRUE(refused.untold().empty());
    }
    EXPECT_EQ(log.events().back(), "snapshot: Could not verify");
    EXPECT_TRUE(receiver->waitingPackages().empty());
    EXPECT_EQ(device_.engine->unrecordedReceipts().size(), 1u);
    device_.engine->receiptsRecorded(device_.engine->unrecordedReceipts());
  }
}

TEST_F(KeptSpoolsTest, ALocalCheckThatRefusesEveryPackageFailsWithTheRefusal) {
  const std::string code = device_.engine->makeReceiveCode();
  commit(device_.engine->receiverServing(code)->spool(), platform::randomKey256(), "forged.txt",
         "forged", "0.tindrel");
  try {
    device_.engine->checkForFiles(code, {}, {});
    ADD_FAILURE() << "the check ended as if everything arrived";
  } catch (const formats::TransferError& refused) {
    EXPECT_EQ(refused.errorDescription(), kAlteredText);
  }
}

}  // namespace
}  // namespace tindrel::core
