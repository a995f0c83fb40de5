// Packages a local receiver committed and no check opened before the run ended: kept with their
// spool and its secret, and opened at the next start.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/EngineTestSupport.h"
#include "core/KeptSpools.h"
#include "core/PairingStore.h"
#include "core/RelayCheck.h"
#include "formats/FileStamp.h"
#include "formats/PackageFormat.h"
#include "formats/PairCode.h"
#include "formats/Uuid.h"
#include "lan/LANError.h"
#include "platform/crypto/SecureRandom.h"
#include "support/LabAddress.h"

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
  std::unique_ptr<TindrelPairedCore> nextStart() {
    TindrelPairedCoreConfiguration configuration;
    configuration.work = device_.dir.path() / "work";
    configuration.receiverOptions.chooseAddress = [] {
      return lan::LocalIPv4{"127.0.0.1", testing::hexOfAddress("10.77.0.2")};
    };
    return std::make_unique<TindrelPairedCore>(configuration, device_.http, device_.keychain);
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

TEST_F(KeptSpoolsTest, WithoutASecretAnEmptySpoolGoesAndOneHoldingPackagesStays) {
  const fs::path work = device_.dir.path() / "work";
  const fs::path empty = work / ("lan-" + formats::newUuidText());
  const fs::path holding = work / ("lan-" + formats::newUuidText());
  const fs::path notASpool = work / "lan-not-a-uuid";
  for (const fs::path& folder : {empty, holding, notASpool}) fs::create_directories(folder);
  commit(holding, platform::randomKey256(), "unopenable.txt", "no secret for it",
         "0123456789abcdef0123456789abcdef.tindrel");

  const auto next = nextStart();
  const KeptSpools::Opened opened = next->openLeftSpools();
  EXPECT_EQ(opened.kept, 1u);
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_EQ(testing::entryNames(holding),
            std::vector<std::string>{"0123456789abcdef0123456789abcdef.tindrel"});
  EXPECT_TRUE(fs::exists(notASpool));
  EXPECT_TRUE(next->unrecordedReceipts().empty());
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
