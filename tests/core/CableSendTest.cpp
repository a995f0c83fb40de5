/*
 * Runs cable sends in a temporary folder and checks both what lands on disk and what is reported
 * on the way. The fixture writes source files with known bytes, queues them in a SendProgress
 * whose callback records phases and the newest file list, and passes both to writeCablePackages
 * with a random secret. Success is judged by unpacking with that same secret, failure and
 * cancellation by an empty cable folder. The last test drives SendProgress alone to pin down which
 * updates reach the callback.
 */
#include <gtest/gtest.h>

#include "core/CableSend.h"
#include "formats/Cancellation.h"
#include "formats/PackageFormat.h"
#include "formats/TransferError.h"
#include "platform/crypto/SecureRandom.h"
#include "support/TempDir.h"

namespace tindrel::core {
namespace {

namespace fs = std::filesystem;

class CableSendTest : public ::testing::Test {
 protected:
  // The pattern's seed is the size cut to eight bits. The stamp is taken after the write because
  // it must describe the finished file, and send() uses its size as the queued total.
  SourceFile source(const std::string& name, std::size_t size) {
    fs::create_directories(dir_ / "chosen");
    const fs::path path = dir_ / "chosen" / name;
    testing::writeFile(path, testing::patternBytes(size, static_cast<std::uint8_t>(size)));
    return {path, formats::FileStamp::of(path)};
  }

  // A second call replaces progress_, but phases_ and statuses_ keep growing, so tests that
  // compare them exactly send once.
  std::vector<fs::path> send(const std::vector<SourceFile>& files, std::stop_token stop = {}) {
    std::vector<formats::QueuedItem> items;
    for (const auto& f : files) items.push_back({f.url.filename().string(), f.stamp.size});
    progress_ =
        std::make_unique<SendProgress>(formats::TindrelTransferFileProgress::queuedList(items),
                                       [this](const std::string& phase, const auto& list) {
                                         phases_.push_back(phase);
                                         last_ = list;
                                       });
    // This phase comes from the caller, not from writeCablePackages, which is why it has to be
    // published before the packages are written.
    progress_->publish(SendProgress::kPreparingFilesPhase);
    return writeCablePackages(
        files, secret_, cable(), dir_ / "work", *progress_,
        [this](const std::string& s) { statuses_.push_back(s); }, stop);
  }

  fs::path cable() const { return dir_ / "work" / "usb-packages"; }

  testing::TempDir dir_;
  platform::Key256 secret_ = platform::randomKey256();
  std::unique_ptr<SendProgress> progress_;
  std::vector<std::string> phases_;
  std::vector<std::string> statuses_;
  std::vector<formats::TindrelTransferFileProgress> last_;
};

TEST_F(CableSendTest, WritesOnePackagePerFileInOrder) {
  const auto packages = send({source("a.txt", 2 * 1024 * 1024 + 3), source("b.txt", 10)});
  ASSERT_EQ(packages.size(), 2u);
  for (const auto& p : packages) EXPECT_EQ(p.parent_path(), cable());
  // Each opens back to its own file, in the order given.
  const auto restored = formats::PackageFormat::unpack(packages[1], dir_ / "out", secret_, nullptr);
  EXPECT_EQ(restored.filename(), "b.txt");

  EXPECT_EQ(statuses_,
            (std::vector<std::string>{"Preparing file 1 of 2", "Preparing file 2 of 2"}));
  EXPECT_EQ(phases_.front(), "Preparing files");
  EXPECT_EQ(phases_.back(), "Prepared");
  // Completing a file while another is unfinished publishes "Finishing file"; completing the last
  // one publishes the closing phase instead.
  const auto finishing = std::find(phases_.begin(), phases_.end(), "Finishing file");
  ASSERT_NE(finishing, phases_.end()) << "the first completion publishes Finishing file";
  EXPECT_TRUE(last_[0].isComplete && last_[1].isComplete);
  EXPECT_EQ(last_[0].completedBytes, last_[0].totalBytes);
}

TEST_F(CableSendTest, AFailedFileRemovesThePackagesAlreadyWritten) {
  const auto good = source("good.txt", 100);
  // The file system accepts the colon, so the source can be created and the refusal has to come
  // from the send.
  const auto bad = source("bad:name.txt", 100);
  try {
    send({good, bad});
    // A non-fatal failure, so the folder check below still runs.
    ADD_FAILURE() << "the unportable name was sent";
  } catch (const formats::TransferError& error) {
    EXPECT_EQ(error, formats::TransferError::filename());
  }
  EXPECT_TRUE(testing::entryNames(cable()).empty());
}

TEST_F(CableSendTest, ACancelledSendLeavesNothingInTheCableFolder) {
  std::stop_source stopper;
  const auto first = source("first.bin", 3 * 1024 * 1024);
  std::vector<SourceFile> files = {first, source("second.bin", 10)};
  std::vector<formats::QueuedItem> items = {{"first.bin", first.stamp.size}, {"second.bin", 10}};
  // Built here instead of through send(), because the stop must come from inside the callback.
  // "Finishing file" marks the moment the first file is complete and the second is still
  // outstanding.
  SendProgress progress(formats::TindrelTransferFileProgress::queuedList(items),
                        [&](const std::string& phase, const auto&) {
                          if (phase == "Finishing file") stopper.request_stop();
                        });
  EXPECT_THROW(writeCablePackages(files, secret_, cable(), dir_ / "work", progress, nullptr,
                                  stopper.get_token()),
               formats::CancellationError);
  EXPECT_TRUE(testing::entryNames(cable()).empty());
}

TEST_F(CableSendTest, AnEmptyFileIsEncryptedOnceAndCompletesAtZeroOfZero) {
  const auto packages = send({source("empty.txt", 0)});
  ASSERT_EQ(packages.size(), 1u);
  // With a total of zero the percentage cannot move, so only the phase change is published.
  EXPECT_EQ(std::count(phases_.begin(), phases_.end(), "Encrypting"), 1);
  EXPECT_EQ(last_[0].totalBytes, 0);
  EXPECT_EQ(last_[0].completedBytes, 0);
  // At 0 of 0 the byte counts look the same before and after, so this flag alone tells that the
  // file is done.
  EXPECT_TRUE(last_[0].isComplete);
}

TEST(SendProgress, PublishesOnlyPhaseCompletionAndWholePercentChanges) {
  std::vector<std::string> published;
  // With 1000 bytes a file, ten bytes make one whole percent: 5 is still 0 %, 10 is 1 %.
  SendProgress list(formats::TindrelTransferFileProgress::queuedList({{"a", 1000}, {"b", 1000}}),
                    [&](const std::string& phase, const auto&) { published.push_back(phase); });
  list.update(0, "Encrypting", 0);
  list.update(0, "Encrypting", 5);  // still 0 %
  list.update(0, "Encrypting", 10);
  list.update(0, "Encrypting", 3);  // never backwards
  EXPECT_EQ(list.files()[0].completedBytes, 10);
  list.update(0, "Sending", 10);
  list.complete(0, "Sent");
  list.complete(0, "Sent");
  // More than the file's size is cut down to it: 2000 becomes 1000.
  list.update(1, "Sending", 2000);
  EXPECT_EQ(list.files()[1].completedBytes, 1000);
  list.complete(1, "Sent");
  EXPECT_EQ(published, (std::vector<std::string>{"Encrypting", "Encrypting", "Sending",
                                                 "Finishing file", "Sending", "Sent"}));
}

}  // namespace
}  // namespace tindrel::core
