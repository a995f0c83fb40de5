/*
 * Checks how replaced receive codes are remembered, separately for cable and wireless. Each
 * replaceLatest stores the new code as the latest, puts the one it replaced at the front of that
 * kind's list and returns the codes that no longer fit. The tests follow the list through repeats,
 * overflow, forgetting and a failing keychain, then check its text form.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/EarlierCodes.h"
#include "support/InMemoryKeychain.h"
#include "support/TempDir.h"

namespace tindrel::core {
namespace {

class EarlierCodesTest : public ::testing::Test {
 protected:
  static std::string code(int n) { return "TD1C.code" + std::to_string(n); }

  testing::TempDir dir_;
  testing::InMemoryKeychain keychain_;
  // Members are built in declaration order: the store needs the folder and keychain above it, and
  // codes_ needs the store.
  PairingStore store_{dir_.path(), keychain_};
  EarlierCodes codes_{store_};
};

TEST_F(EarlierCodesTest, ANewLatestCodeKeepsTheOneItReplacesFirst) {
  EXPECT_TRUE(codes_.replaceLatest(false, code(1)).empty());
  EXPECT_TRUE(codes_.earlier(false).empty()) << "nothing was replaced";
  codes_.replaceLatest(false, code(2));
  codes_.replaceLatest(false, code(3));
  EXPECT_EQ(store_.read("latest-cable"), code(3));
  EXPECT_EQ(codes_.earlier(false), (std::vector{code(2), code(1)}));
  EXPECT_TRUE(codes_.earlier(true).empty()) << "each kind keeps its own list";

  // The same code again changes nothing; an earlier one made latest again leaves the list.
  codes_.replaceLatest(false, code(3));
  EXPECT_EQ(codes_.earlier(false), (std::vector{code(2), code(1)}));
  // Code 1 leaves the list as it becomes the latest, and code 3, which it replaces, goes to the
  // front.
  codes_.replaceLatest(false, code(1));
  EXPECT_EQ(codes_.earlier(false), (std::vector{code(3), code(2)}));
}

TEST_F(EarlierCodesTest, TheListIsBoundedAndTellsWhatFellOff) {
  std::vector<std::string> dropped;
  // Makes three codes more than the list holds. With room for two, codes 0 to 4 would leave 4 as
  // the latest, 3 and 2 kept, and 0 and 1 dropped.
  for (std::size_t i = 0; i <= EarlierCodes::kKeptWireless + 2; ++i) {
    const auto fell = codes_.replaceLatest(true, code(static_cast<int>(i)));
    dropped.insert(dropped.end(), fell.begin(), fell.end());
  }
  EXPECT_EQ(codes_.earlier(true).size(), EarlierCodes::kKeptWireless);
  EXPECT_EQ(dropped, (std::vector{code(0), code(1)}));
  EXPECT_EQ(codes_.earlier(true).front(), code(static_cast<int>(EarlierCodes::kKeptWireless + 1)));
}

TEST_F(EarlierCodesTest, AForgottenCodeLeavesTheList) {
  for (int i = 1; i <= 3; ++i) codes_.replaceLatest(true, code(i));
  codes_.forget(true, code(1));
  // Code 9 was never stored; forgetting it must change nothing.
  codes_.forget(true, code(9));
  EXPECT_EQ(codes_.earlier(true), (std::vector{code(2)}));
}

TEST_F(EarlierCodesTest, AKeychainThatRefusesKeepsTheLatestCodeAsItWas) {
  codes_.replaceLatest(false, code(1));
  keychain_.setRefusing(true);
  EXPECT_THROW(codes_.replaceLatest(false, code(2)), platform::keychain::KeychainError);
  keychain_.setRefusing(false);
  EXPECT_EQ(store_.read("latest-cable"), code(1));
}

TEST_F(EarlierCodesTest, TheStoredListReadsBackLineByLineWithoutBlanksOrRepeats) {
  EXPECT_EQ(EarlierCodes::decode("a\n\nb\na\nc"), (std::vector<std::string>{"a", "b", "c"}));
  // An entry containing a line break would read back as two codes, so it is left out, as the empty
  // one is.
  EXPECT_EQ(EarlierCodes::encode({"a", "b\nc", "", "d"}), "a\nd\n");
  EXPECT_TRUE(EarlierCodes::decode("").empty());
}

}  // namespace
}  // namespace tindrel::core
