// Packages that wait in a local spool whose secret the keychain refused to keep: opened at the
// quit within its bound, and what a kill or the bound left is told once at the next start.
#include <gtest/gtest.h>

#include <QUrl>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "account/link/AwaitTask.h"
#include "controller/ControllerTestSupport.h"
#include "controller/MacTransfer.h"
#include "formats/FileStamp.h"
#include "formats/PackageFormat.h"
#include "formats/PairCode.h"
#include "formats/Uuid.h"
#include "platform/crypto/SecureRandom.h"
#include "support/SpoolRefusingKeychain.h"

namespace tindrel::controller {
namespace {

namespace fs = std::filesystem;
using tindrel::testing::awaitTask;
using tindrel::testing::pumpUntil;

std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SpoolAtQuitTest : public ::testing::Test {
 protected:
  // A model whose engine reaches this device's keychain through `spoolRefusing`, its receivers on
  // loopback.
  std::unique_ptr<MacTransfer> model(
      std::chrono::milliseconds settleLimit = ActivityHistory::kSettleLimit) {
    MacTransferSetup setup = bench.setup();
    setup.historySettleLimit = settleLimit;
    return std::make_unique<MacTransfer>(nullptr, engine(), std::move(setup));
  }

  std::shared_ptr<EngineBundle> engine() {
    core::TindrelPairedCoreConfiguration configuration;
    configuration.work = bench.support();
    configuration.receiverOptions = tindrel::testing::loopbackReceiverOptions();
    return makeEngineBundle(
        configuration,
        std::make_shared<platform::http::CurlHttpClient>(platform::http::CurlHttpClientOptions{}),
        spoolRefusing);
  }

  // A model as one starting up: its start-up recovery has run.
  std::unique_ptr<MacTransfer> started() {
    auto made = model();
    awaitTask(made->load()).get();
    return made;
  }

  // Closes the model and waits until its engine is gone, work at the quit included.
  static void release(std::unique_ptr<MacTransfer>& closing) {
    std::weak_ptr<EngineBundle> bundle = closing->engine();
    closing.reset();
    EXPECT_TRUE(pumpUntil([&] { return bundle.expired(); }));
  }

  // A package of `name` sealed with `secret`, committed to `spool` as one that arrived.
  void commit(const fs::path& spool, const platform::Key256& secret, const std::string& name,
              const std::string& content) {
    const fs::path source = bench.dir.path() / "pick" / name;
    fs::create_directories(source.parent_path());
    std::ofstream(source, std::ios::binary) << content;
    fs::create_directories(spool);
    formats::PackageFormat::write(source, formats::FileStamp::of(source), spool, bench.dir.path(),
                                  secret, nullptr);
  }

  // A local receive code of `running` with a package for it waiting in its spool.
  fs::path leaveWaiting(EngineBundle& running, const std::string& name,
                        const std::string& content) {
    const std::string code = running.core().makeReceiveCode();
    const auto receiver = running.core().receiverServing(code);
    commit(receiver->spool(), formats::PairCode::parse(code).secret, name, content);
    EXPECT_EQ(receiver->waitingPackages().size(), 1u);
    return receiver->spool();
  }

  tindrel::testing::ModelBench bench;
  std::shared_ptr<tindrel::testing::SpoolRefusingKeychain> spoolRefusing =
      std::make_shared<tindrel::testing::SpoolRefusingKeychain>(*bench.keychain);
};

// Fault pinned: with the spool's secret refused by the keychain, a package left waiting at a quit
// stayed on disk through every later start, unopened and unmentioned.
TEST_F(SpoolAtQuitTest, APackageWaitingAtTheQuitIsOpenedThenAndListedAtTheNextStart) {
  auto running = model();
  const fs::path spool = leaveWaiting(*running->engine(), "waiting.txt", "opened at the quit");
  release(running);

  auto next = started();
  ASSERT_EQ(next->records().size(), 1);
  const MacTransferRecord& entry = next->records()[0];
  EXPECT_EQ(entry.method, QStringLiteral("Wireless"));
  EXPECT_EQ(entry.direction, QStringLiteral("Receive"));
  EXPECT_EQ(entry.names, QStringList{QStringLiteral("waiting.txt")});
  ASSERT_EQ(entry.files.size(), 1);
  EXPECT_EQ(contentOf(entry.files[0].toLocalFile().toStdString()), "opened at the quit");
  EXPECT_FALSE(next->notice()) << next->noticeText().toStdString();
  EXPECT_FALSE(fs::exists(spool));
  release(next);
}

// Fault pinned: a spool an earlier run left, holding packages whose secret is gone, stayed on
// disk through every start without a word.
TEST_F(SpoolAtQuitTest, ALeftSpoolThatCannotBeOpenedIsToldOnceAtTheNextStartAndRemoved) {
  struct Case {
    const char* name;
    int packages;
    // Left by a run killed while the keychain refused the spool's secret, and still refuses;
    // otherwise a spool whose item is gone.
    bool killedWithTheSecretRefused;
    QString notice;
  };
  const Case cases[] = {
      {"one package, the item gone", 1, false,
       QStringLiteral("A file that arrived before Tindrel last closed could not be opened.")},
      {"two packages, the item gone", 2, false,
       QStringLiteral("2 files that arrived before Tindrel last closed could not be opened.")},
      {"a killed run, the keychain refusing", 1, true,
       QStringLiteral("A file that arrived before Tindrel last closed could not be opened.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spoolRefusing->setRefusing(c.killedWithTheSecretRefused);
    fs::path spool = bench.support() / ("lan-" + formats::newUuidText());
    std::shared_ptr<EngineBundle> killed;
    if (c.killedWithTheSecretRefused) {
      // The engine of a run that is killed: no model closes over it, and it is held past the
      // next start, so nothing of its own end runs either.
      killed = engine();
      spool = leaveWaiting(*killed, "killed.txt", "cannot be opened");
    } else {
      // Sealed for a code whose secret no keychain item holds.
      const platform::Key256 lost = platform::randomKey256();
      for (int i = 0; i < c.packages; ++i)
        commit(spool, lost, "lost-" + std::to_string(i) + ".txt", "cannot be opened");
    }

    auto next = started();
    EXPECT_EQ(next->noticeText(), c.notice);
    EXPECT_TRUE(next->noticeIsError());
    EXPECT_TRUE(next->records().isEmpty());
    EXPECT_FALSE(fs::exists(spool));
    release(next);

    auto after = started();
    EXPECT_FALSE(after->notice()) << "told again: " << after->noticeText().toStdString();
    release(after);
    killed.reset();
  }
}

// A quit whose opening is held (here by the keychain it first asks to keep the secret) ends at
// its bound: the model closes, the opening stops without opening anything, and the next start
// tells of the package.
TEST_F(SpoolAtQuitTest, AQuitWhoseOpeningPassesTheBoundKeepsThePackageAndTheNextStartTellsIt) {
  auto running = model(std::chrono::milliseconds(100));
  const fs::path spool = leaveWaiting(*running->engine(), "held.txt", "held at the quit");
  std::weak_ptr<EngineBundle> bundle = running->engine();
  spoolRefusing->hold();
  running.reset();
  // The model closed; its opening was (or is about to be) held, and is let go only now.
  EXPECT_TRUE(spoolRefusing->waitForHeldWrite());
  spoolRefusing->release();
  EXPECT_FALSE(spoolRefusing->releasedByBound()) << "the close waited for the held opening";
  ASSERT_TRUE(pumpUntil([&] { return bundle.expired(); }));
  EXPECT_TRUE(fs::exists(spool));

  auto next = started();
  EXPECT_EQ(next->noticeText(),
            QStringLiteral("A file that arrived before Tindrel last closed could not be opened."));
  EXPECT_TRUE(next->noticeIsError());
  EXPECT_TRUE(next->records().isEmpty());
  EXPECT_FALSE(fs::exists(spool));
  release(next);
}

}  // namespace
}  // namespace tindrel::controller
