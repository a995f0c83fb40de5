#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/UnrecordedReceipts.h"
#include "support/TempDir.h"

namespace tindrel::core {
namespace {

namespace fs = std::filesystem;

class UnrecordedReceiptsTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir_ / "unrecorded-receipts"; }

  testing::TempDir dir_;
  UnrecordedReceipts receipts_{dir_ / "unrecorded-receipts"};
};

TEST_F(UnrecordedReceiptsTest, KeepsWhatIsAddedUntilItIsForgotten) {
  EXPECT_TRUE(receipts_.list().empty());
  // Names with spaces, newlines and other scripts are kept whole.
  const std::vector<fs::path> added{"/received/.tindrel-1/a b.txt",
                                    "/received/.tindrel-2/two\nlines",
                                    "/received/.tindrel-3/Grüße.jpg"};
  for (const fs::path& path : added) receipts_.add(path);
  EXPECT_EQ(receipts_.list(), added);
  // Owner-only: the list names what the user received.
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  receipts_.forget({added[1], "/received/never-listed"});
  EXPECT_EQ(receipts_.list(), (std::vector<fs::path>{added[0], added[2]}));
  // A second list over the same file reads what the first kept, as the next start does.
  EXPECT_EQ(UnrecordedReceipts(file()).list(), (std::vector<fs::path>{added[0], added[2]}));

  receipts_.forget({added[0], added[2]});
  EXPECT_TRUE(receipts_.list().empty());
  EXPECT_FALSE(fs::exists(file()));
  // Nothing to forget is no failure.
  receipts_.forget({added[0]});
}

// A kill in the middle of an append leaves a path without its end mark.
TEST_F(UnrecordedReceiptsTest, APathCutOffByAKillIsPassedOver) {
  receipts_.add("/received/.tindrel-1/whole.txt");
  std::ofstream(file(), std::ios::binary | std::ios::app) << "/received/.tindrel-2/cut";
  EXPECT_EQ(receipts_.list(), std::vector<fs::path>{"/received/.tindrel-1/whole.txt"});
}

TEST_F(UnrecordedReceiptsTest, AListThatCannotBeWrittenSaysSo) {
  UnrecordedReceipts nowhere(dir_ / "missing-folder" / "unrecorded-receipts");
  EXPECT_THROW(nowhere.add("/received/.tindrel-1/a.txt"), std::system_error);
  EXPECT_TRUE(nowhere.list().empty());
}

}  // namespace
}  // namespace tindrel::core
