#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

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

// Fault: the list was read only up to 64 MiB; one local-network check of about 560,000 files
// made it longer, after which it was never read, never shrank and grew with every receive.
TEST_F(UnrecordedReceiptsTest, AListBeyondSixtyFourMebibytesIsReadWholeAndLetGoOnceRecorded) {
  constexpr int kListed = 250'000;
  const auto pathOf = [](int i) {
    return "/home/someone/.local/share/Tindrel/Native Mac/received/.tindrel-" +
           std::to_string(1'000'000'000 + i) +
           "/A photograph taken on the long summer holiday by the lake, in the evening light over "
           "the water, with the whole family on the jetty and the boat behind them, kept for the "
           "album, number " +
           std::to_string(i) + ".jpeg";
  };
  {
    std::ofstream out(file(), std::ios::binary);
    for (int i = 0; i < kListed; ++i) out << pathOf(i) << '\0';
  }
  ASSERT_GT(fs::file_size(file()), std::uintmax_t(64) << 20);

  std::vector<fs::path> listed = receipts_.list();
  ASSERT_EQ(listed.size(), std::size_t(kListed));
  EXPECT_EQ(listed.front().native(), pathOf(0));
  EXPECT_EQ(listed[kListed / 2].native(), pathOf(kListed / 2));
  EXPECT_EQ(listed.back().native(), pathOf(kListed - 1));
  listed.erase(listed.begin());
  receipts_.forget(listed);
  EXPECT_EQ(receipts_.list(), std::vector<fs::path>{pathOf(0)});
  receipts_.forget({pathOf(0)});
  EXPECT_FALSE(fs::exists(file()));
}

// Fault: an append cut short (a full disk, a kill) left a path without its end mark, and the next
// append was glued to it: the next start read one made-up path in place of both.
TEST_F(UnrecordedReceiptsTest, APathCutShortIsNeverJoinedToTheNextOne) {
  receipts_.add("/received/.tindrel-1/whole.txt");
  std::ofstream(file(), std::ios::binary | std::ios::app) << "/received/.tindrel-2/cu";
  receipts_.add("/received/.tindrel-3/next.txt");
  EXPECT_EQ(receipts_.list(), (std::vector<fs::path>{"/received/.tindrel-1/whole.txt",
                                                     "/received/.tindrel-3/next.txt"}));
}

// As a full disk cuts an append short: the file may grow only a few bytes more.
TEST_F(UnrecordedReceiptsTest, AnAppendThatFailsPartWayLeavesTheListAsItWas) {
  receipts_.add("/received/.tindrel-1/whole.txt");
  const auto before = fs::file_size(file());
  {
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit saved = limit;
    limit.rlim_cur = before + 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_ANY_THROW(receipts_.add("/received/.tindrel-2/a longer name than fits.txt"));
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    ASSERT_EQ(::sigaction(SIGXFSZ, &previous, nullptr), 0);
  }
  EXPECT_EQ(fs::file_size(file()), before);
  receipts_.add("/received/.tindrel-3/next.txt");
  EXPECT_EQ(receipts_.list(), (std::vector<fs::path>{"/received/.tindrel-1/whole.txt",
                                                     "/received/.tindrel-3/next.txt"}));
}

// Fault: the list written again after some of it was recorded took the default mode (0644 under
// umask 022), so every user of the machine could read what this one received.
TEST_F(UnrecordedReceiptsTest, TheListWrittenAgainStaysOwnerOnly) {
  const mode_t mask = ::umask(022);
  receipts_.add("/received/.tindrel-1/a.txt");
  receipts_.add("/received/.tindrel-2/b.txt");
  receipts_.forget({"/received/.tindrel-1/a.txt"});
  ::umask(mask);
  EXPECT_EQ(receipts_.list(), std::vector<fs::path>{"/received/.tindrel-2/b.txt"});
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace tindrel::core
