// Two engines on the lab's two addresses, each with its own work folder and keychain: the only
// place where both have private addresses, which local receivers need.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "core/EngineTestSupport.h"
#include "core/RelayCheck.h"
#include "core/RelaySend.h"
#include "formats/Base64Url.h"
#include "formats/Cancellation.h"
#include "formats/PairCode.h"
#include "formats/TransferError.h"
#include "lan/FakeDnsSd.h"
#include "lan/LANError.h"
#include "lan/LANReceiver.h"
#include "lan/ReceiverTestSupport.h"
#include "platform/crypto/SecureRandom.h"
#include "support/Environment.h"
#include "support/LabAddress.h"

namespace tindrel::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using formats::TransferError;
using testing::CallbackLog;
using ::testing::ElementsAre;
using testing::LocalDevice;

// A folder that was never created counts as empty, since a send refused early may not have made
// it.
bool isEmptyFolder(const fs::path& folder) { return !fs::exists(folder) || fs::is_empty(folder); }

// Keeps everything up to the last dot and replaces only the secret, so a package still reaches the
// same receiver but is sealed with a key that receiver does not hold.
std::string sameReceiverOtherSecret(const std::string& code) {
  const auto cut = code.rfind('.');
  return code.substr(0, cut + 1) + formats::encodeBase64Url(platform::randomKey256());
}

class EngineLANLabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here leaves a_ and b_ null, which is harmless because the test body does not run
    // after a skipped SetUp.
    if (testing::environment("TINDREL_NETLAB").empty())
      GTEST_SKIP() << "needs the network lab: run through tests/netlab/netlab";
    a_ = std::make_unique<LocalDevice>(testing::environment("TINDREL_NETLAB_ADDR0"));
    b_ = std::make_unique<LocalDevice>(testing::environment("TINDREL_NETLAB_ADDR1"));
  }

  // Give files in one test different seeds when their contents must be told apart.
  fs::path source(const std::string& name, std::size_t size, std::uint8_t seed = 1) {
    const fs::path path = files_.path() / name;
    testing::writeFile(path, testing::patternBytes(size, seed));
    return path;
  }

  testing::TempDir files_;
  std::unique_ptr<LocalDevice> a_;
  std::unique_ptr<LocalDevice> b_;
};

TEST_F(EngineLANLabTest, FilesSentToALocalCodeAreRestoredByItsCheckAndTheSpoolEmpties) {
  const std::string code = b_->engine->makeReceiveCode();
  EXPECT_TRUE(code.starts_with(
      "TD2L." + testing::hexOfAddress(testing::environment("TINDREL_NETLAB_ADDR1"))));
  EXPECT_EQ(b_->engine->currentReceiveCode(CodeKind::wireless), code);
  // The sizes cover a small file, an empty one and one a few bytes past a MiB boundary.
  const std::vector<fs::path> sources = {source("one.bin", 1000, 1), source("two.bin", 0, 2),
                                         source("three.bin", 3 * 1024 * 1024 + 5, 3)};

  CallbackLog sent;
  // Unlike a cable send, which returns the packages it wrote, a delivered send has nothing to hand
  // back.
  EXPECT_TRUE(a_->engine->sendFiles(code, sources, sent.progress(), sent.status()).empty());
  EXPECT_EQ(sent.collapsed().back(), "snapshot: Sent");
  EXPECT_THAT(sent.statuses(),
              ElementsAre("Preparing file 1 of 3", "Sending file 1 of 3", "Preparing file 2 of 3",
                          "Sending file 2 of 3", "Preparing file 3 of 3", "Sending file 3 of 3"));
  // Bytes on the network and bytes of the file are counted separately, and both have to reach
  // their totals.
  for (const auto& entry : sent.lastFiles()) {
    EXPECT_EQ(entry.sentNetworkBytes, entry.totalNetworkBytes);
    EXPECT_EQ(entry.completedBytes, entry.totalBytes);
  }
  EXPECT_TRUE(isEmptyFolder(a_->outgoing()));

  const auto restored = b_->engine->checkForFiles(code, {}, {});
  ASSERT_EQ(restored.size(), 3u);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < restored.size(); ++i) names.push_back(restored[i].filename());
  // The order in which waiting packages are opened is not part of what is promised here, so names
  // are compared as a set and contents are matched by name.
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("one.bin", "two.bin", "three.bin"));
  for (const auto& file : restored)
    EXPECT_EQ(testing::readFile(file), testing::readFile(files_.path() / file.filename()));
  EXPECT_TRUE(b_->engine->localReceiver()->waitingPackages().empty());

  // And back the other way, to a code of the first device.
  const std::string back = a_->engine->makeReceiveCode();
  b_->engine->sendFiles(back, {source("reply.txt", 777, 4)}, {}, {});
  const auto replies = a_->engine->checkForFiles(back, {}, {});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(testing::readFile(replies[0]), testing::patternBytes(777, 4));
}

TEST_F(EngineLANLabTest, ALocalCodeIsAdvertisedUnderTheDevicesName) {
  auto dnssd = std::make_shared<testing::FakeDnsSd>();
  // A device of its own, because the fixture's devices are not given the fake service that records
  // publications.
  LocalDevice advertised(testing::environment("TINDREL_NETLAB_ADDR1"), nullptr, dnssd);
  const std::string code = advertised.engine->makeReceiveCode();
  // The publication can appear after makeReceiveCode has returned, so it is waited for before
  // front() is read.
  ASSERT_TRUE(testing::eventually([&] { return !dnssd->published().empty(); }));
  const auto publication = dnssd->published().front();
  EXPECT_EQ(publication.name, "Tindrel on Mac");
  EXPECT_EQ(publication.port, formats::PairCode::parse(code).peer->port);
  // The search starts at 5 to pass the dot in "TD2L.", so it finds the dot after the address; the
  // port runs from there to the next dot. In "TD2L.aabbccdd.5000.x" those dots are at 13 and 18,
  // and substr(14, 4) gives "5000".
  EXPECT_EQ(code.substr(code.find('.', 5) + 1,
                        code.find('.', code.find('.', 5) + 1) - code.find('.', 5) - 1),
            std::to_string(publication.port))
      << "the port field is the port in decimal";
}

TEST_F(EngineLANLabTest,
       ASpooledPackageThatFailsVerificationIsDiscardedAndToldAndTheOthersRestored) {
  const std::string code = b_->engine->makeReceiveCode();
  // This send succeeds: the receiver spools the package as it arrives, and the wrong secret only
  // shows when the check opens it. It goes first, so a check that gave up on it would miss the
  // good file.
  a_->engine->sendFiles(sameReceiverOtherSecret(code), {source("forged.bin", 500)}, {}, {});
  a_->engine->sendFiles(code, {source("good.bin", 600, 7)}, {}, {});

  CallbackLog received;
  // The refused package is gone: the check says so, and hands back what did arrive.
  try {
    b_->engine->checkForFiles(code, received.progress(), {});
    ADD_FAILURE() << "the check ended as if everything arrived";
  } catch (const RefusedPackageError& refused) {
    EXPECT_EQ(refused.errorDescription(),
              "The package was altered or created for a different pairing code.");
    // The exception carries the files that were restored, since a throwing check has no return
    // value to hand them back in.
    ASSERT_EQ(refused.restored().size(), 1u);
    EXPECT_EQ(refused.restored()[0].filename(), "good.bin");
  }
  std::vector<std::string> phases;
  for (const auto& entry : received.lastFiles()) phases.push_back(entry.phase);
  EXPECT_THAT(phases, ::testing::UnorderedElementsAre("Restored", "Could not verify"));
  // The closing snapshot names the refusal even though another file was restored, so the check
  // never reads as a plain success.
  EXPECT_EQ(received.events().back(), "snapshot: Could not verify");
  EXPECT_TRUE(b_->engine->localReceiver()->waitingPackages().empty());
}

// Fault pinned: the receiver's end at a quit removed its spool with what senders had been told
// was delivered, and a kill left the spool with nothing that could open it.
TEST_F(EngineLANLabTest, AFileSentAndLeftWaitingAtAQuitOrAKillIsOpenedAtTheNextStart) {
  // Both rounds use the same device, so the second also shows that the first left nothing behind
  // that would be counted again.
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "quit");
    const std::string code = b_->engine->makeReceiveCode();
    const fs::path sent = source(killed ? "killed.bin" : "quit.bin", 300 * 1024 + 7, 5);
    a_->engine->sendFiles(code, {sent}, {}, {});
    // The path is taken now because the receiver that knows it goes away with its engine.
    const fs::path spool = b_->engine->localReceiver()->spool();
    ASSERT_EQ(b_->engine->localReceiver()->waitingPackages().size(), 1u);

    // Moving the engine out keeps it alive under another name, which lets the next start take its
    // place while a "killed" one still exists.
    std::unique_ptr<TindrelPairedCore> ended = std::move(b_->engine);
    // A kill ends nothing: the first engine is still there while the next start looks.
    if (!killed) ended.reset();
    b_->engine = b_->nextStart();
    EXPECT_EQ(b_->engine->openLeftSpools().files, 1u);
    // Files restored at the start are held as unrecorded until the caller confirms them with
    // receiptsRecorded; the second round would otherwise find two.
    const auto receipts = b_->engine->unrecordedReceipts();
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].filename(), sent.filename());
    EXPECT_EQ(testing::readFile(receipts[0]), testing::readFile(sent));
    EXPECT_FALSE(fs::exists(spool));
    b_->engine->receiptsRecorded(receipts);
    // In the killed round the first engine ends only here, after every check, so its destructor
    // cannot have helped the new one.
    ended.reset();
  }
  // Once the spools are opened and their receipts recorded, no key for them remains in the
  // keychain.
  EXPECT_EQ(b_->keychain.size(), 0u);
}

TEST_F(EngineLANLabTest, SendingToThisDevicesOwnLocalCodeIsRefusedBeforeAnyPackage) {
  const std::string code = a_->engine->makeReceiveCode();
  try {
    a_->engine->sendFiles(code, {source("mine.bin", 10)}, {}, {});
    FAIL();
  } catch (const TransferError& error) {
    EXPECT_EQ(error.errorDescription(), kOwnCode);
  }
  EXPECT_TRUE(isEmptyFolder(a_->outgoing()));
}

TEST_F(EngineLANLabTest, StoppingALargeSendMidStreamEndsAtOnceAndLeavesNoPackage) {
  const std::string code = b_->engine->makeReceiveCode();
  const fs::path large = source("large.bin", 64 * 1024 * 1024);
  std::stop_source stop;
  // Asks for the stop only after more than 4 of the 64 MiB have gone out, so the transfer is
  // certainly under way. The count is optional and is read as zero while it is unset.
  const ProgressCallback stopMidStream =
      [&](const std::string& phase, const std::vector<formats::TindrelTransferFileProgress>& list) {
        if (phase == "Sending" && list[0].sentNetworkBytes.value_or(0) > 4 * 1024 * 1024)
          stop.request_stop();
      };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(a_->engine->sendFiles(code, {large}, stopMidStream, {}, stop.get_token()),
               formats::CancellationError);
  // The clock started before the send, so this limit also covers sealing the package.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(isEmptyFolder(a_->outgoing()));
  EXPECT_NO_THROW(a_->engine->sendFiles(code, {source("after.bin", 100)}, {}, {}))
      << "the sending flag is released and the receiver serves again";
}

TEST_F(EngineLANLabTest, ANewLocalCodeReplacesOnlyAnIdleReceiver) {
  const std::string first = b_->engine->makeReceiveCode();
  // Held on to because localReceiver() gives the new receiver after the replacement, while the old
  // one's spool still has to be looked at.
  const auto firstReceiver = b_->engine->localReceiver();
  a_->engine->sendFiles(first, {source("waiting.bin", 100)}, {}, {});

  // A package waits in the spool: the receiver keeps serving its code.
  EXPECT_THROW(b_->engine->makeReceiveCode(), lan::LANError);
  EXPECT_EQ(b_->engine->localReceiveCode(), first);
  EXPECT_EQ(b_->engine->currentReceiveCode(CodeKind::wireless), first);

  // Opening the waiting package empties the spool, which makes the receiver idle and so
  // replaceable.
  b_->engine->checkForFiles(first, {}, {});
  const std::string second = b_->engine->makeReceiveCode();
  EXPECT_NE(second, first);
  EXPECT_TRUE(testing::eventually([&] { return !fs::exists(firstReceiver->spool()); }))
      << "the replaced receiver is closed";
  try {
    b_->engine->checkForFiles(first, {}, {});
    FAIL();
  } catch (const lan::LANError& error) {
    // The replaced code is answered as expired, not as one this device never made.
    EXPECT_EQ(error, lan::LANError::expired());
  }
}

TEST_F(EngineLANLabTest, AReceiverThatIsNotThereFailsTheSendAndTheOutgoingPackageGoes) {
  const std::string code = b_->engine->makeReceiveCode();
  // The code still parses and names an address and port, but nobody listens there any more, so the
  // send fails at the connection.
  b_->engine->localReceiver()->stop();
  try {
    a_->engine->sendFiles(code, {source("nobody.bin", 100)}, {}, {});
    FAIL();
  } catch (const lan::LANError& error) {
    EXPECT_EQ(error, lan::LANError::connection());
  }
  EXPECT_TRUE(isEmptyFolder(a_->outgoing()));
}

}  // namespace
}  // namespace tindrel::core
