#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/ReceiveCodes.h"
#include "formats/Base64Url.h"
#include "platform/keychain/SecretServiceKeychain.h"
#include "support/ScriptedKeychain.h"
#include "support/TempDir.h"

namespace tindrel::core {
namespace {

using platform::keychain::KeychainError;

class ReceiveCodesTest : public ::testing::Test {
 protected:
  static std::string cableCode(int n) { return "TD1C.code" + std::to_string(n); }
  // A relay room name of the relay's form, one per n.
  static std::string room(int n) {
    std::string name = "room" + std::to_string(n);
    return name + std::string(16 - std::min<std::size_t>(name.size(), 16), '_');
  }
  static std::string relayCode(int n) {
    return "TD1W." + room(n) + "." + std::string(43, 'j') + "." +
           formats::encodeBase64Url(platform::Key256{});
  }
  // A relay code made by this device: its receiver key is in the keychain.
  std::string madeRelayCode(int n) {
    store_.write(PairingStore::receiverName(room(n)), std::string(43, 'k'));
    return relayCode(n);
  }
  std::vector<std::string> rooms(const std::vector<RelayRoom>& listed) {
    std::vector<std::string> names;
    for (const RelayRoom& entry : listed) names.push_back(entry.room);
    return names;
  }

  testing::TempDir dir_;
  testing::ScriptedKeychain keychain_;
  PairingStore store_{dir_.path(), keychain_};
  ReceiveCodes codes_{store_};
};

TEST_F(ReceiveCodesTest, ANewLatestCodeKeepsTheOneItReplacesFirst) {
  codes_.storeCableCode(cableCode(1));
  EXPECT_TRUE(codes_.earlier(CodeKind::cable).empty()) << "nothing was replaced";
  codes_.storeCableCode(cableCode(2));
  codes_.storeCableCode(cableCode(3));
  EXPECT_EQ(store_.read("latest-cable"), cableCode(3));
  EXPECT_EQ(codes_.earlier(CodeKind::cable), (std::vector{cableCode(2), cableCode(1)}));
  EXPECT_TRUE(codes_.earlier(CodeKind::wireless).empty()) << "each kind keeps its own list";

  // The same code again changes nothing; an earlier one made latest again leaves the list.
  codes_.storeCableCode(cableCode(3));
  EXPECT_EQ(codes_.earlier(CodeKind::cable), (std::vector{cableCode(2), cableCode(1)}));
  codes_.storeCableCode(cableCode(1));
  EXPECT_EQ(codes_.earlier(CodeKind::cable), (std::vector{cableCode(3), cableCode(2)}));
}

// Changed: a code pushed off the kept ones used to leave the list (and its room go) at once;
// it now stays behind them, leaving, until a check listed its room once more.
TEST_F(ReceiveCodesTest, RelayCodesPushedOffTheKeptOnesWaitAsLeavingWithinABound) {
  const int bound = static_cast<int>(ReceiveCodes::kKeptWireless + ReceiveCodes::kLeavingWireless);
  for (int i = 0; i <= bound + 2; ++i) codes_.storeRelayCode(madeRelayCode(i));
  const auto earlier = codes_.earlier(CodeKind::wireless);
  ASSERT_EQ(earlier.size(), static_cast<std::size_t>(bound));
  EXPECT_EQ(earlier.front(), relayCode(bound + 1));
  EXPECT_EQ(earlier.back(), relayCode(2));
  // Beyond the bound a room goes at once, its key with it.
  EXPECT_EQ(store_.read(PairingStore::receiverName(room(0))), std::nullopt);
  EXPECT_TRUE(store_.read(PairingStore::receiverName(room(2))));

  const auto listed = codes_.earlierRooms(formats::PairCode::parse(relayCode(bound + 2)));
  ASSERT_EQ(listed.size(), static_cast<std::size_t>(bound));
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].leaving, i >= ReceiveCodes::kKeptWireless) << i;
    EXPECT_FALSE(listed[i].current);
  }
}

struct FailedRead {
  const char* name;
  CodeKind kind;
  const char* item;
};

void PrintTo(const FailedRead& c, std::ostream* out) { *out << c.name; }

class ReceiveCodesFailedRead : public ReceiveCodesTest,
                               public ::testing::WithParamInterface<FailedRead> {
 protected:
  std::string code(int n) {
    return GetParam().kind == CodeKind::wireless ? madeRelayCode(n) : cableCode(n);
  }
  void store(const std::string& text) {
    if (GetParam().kind == CodeKind::wireless)
      codes_.storeRelayCode(text);
    else
      codes_.storeCableCode(text);
  }
  std::string latestName() const {
    return GetParam().kind == CodeKind::wireless ? "latest-wireless" : "latest-cable";
  }
};

// Fault: one failed read at "New code" was taken for nothing stored and written back: the kept
// earlier codes shrank to one, or the code being replaced was dropped.
TEST_P(ReceiveCodesFailedRead, KeepsEveryCodeAndTheLatestAsItWas) {
  for (int i = 1; i <= 4; ++i) store(code(i));
  const auto earlierBefore = codes_.earlier(GetParam().kind);
  ASSERT_EQ(earlierBefore.size(), 3u);

  keychain_.failReads(GetParam().item);
  EXPECT_THROW(store(code(5)), KeychainError);
  ASSERT_EQ(keychain_.failedReads(), 1);
  EXPECT_EQ(store_.read(latestName()), code(4)) << "the old code stays";
  EXPECT_EQ(codes_.earlier(GetParam().kind), earlierBefore);

  // Once the keychain answers again, the new code keeps every earlier one.
  store(code(5));
  EXPECT_EQ(store_.read(latestName()), code(5));
  EXPECT_EQ(codes_.earlier(GetParam().kind), (std::vector{code(4), code(3), code(2), code(1)}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReceiveCodesFailedRead,
    ::testing::Values(FailedRead{"earlierWireless", CodeKind::wireless, "earlier-wireless"},
                      FailedRead{"latestWireless", CodeKind::wireless, "latest-wireless"},
                      FailedRead{"earlierCable", CodeKind::cable, "earlier-cable"},
                      FailedRead{"latestCable", CodeKind::cable, "latest-cable"}),
    [](const auto& info) { return std::string(info.param.name); });

// Pins the order of the two writes: writing the latest code before the list, or swallowing the
// list's refusal, would lose the code being replaced.
TEST_F(ReceiveCodesTest, ARefusedWriteOfTheEarlierListKeepsTheLatestCodeAsItWas) {
  codes_.storeCableCode(cableCode(1));
  codes_.storeCableCode(cableCode(2));
  keychain_.refuseWrites("earlier-cable");
  EXPECT_THROW(codes_.storeCableCode(cableCode(3)), KeychainError);
  EXPECT_EQ(keychain_.refusedWrites(), 1) << "the list's write was reached";
  EXPECT_EQ(store_.read("latest-cable"), cableCode(2));
  EXPECT_EQ(codes_.earlier(CodeKind::cable), (std::vector{cableCode(1)}));
}

// Fault: letting a room go wrote back a list read from a keychain that had failed, and every
// other earlier code went with it.
TEST_F(ReceiveCodesTest, LettingARoomGoAfterAFailedReadKeepsEveryCode) {
  for (int i = 1; i <= 4; ++i) codes_.storeRelayCode(madeRelayCode(i));
  const auto current = formats::PairCode::parse(relayCode(4));
  const auto before = codes_.earlier(CodeKind::wireless);

  keychain_.failReads("earlier-wireless");
  codes_.letGo({room(2)}, current);
  EXPECT_EQ(codes_.earlier(CodeKind::wireless), before);
  EXPECT_TRUE(store_.read(PairingStore::receiverName(room(2)))) << "the key stays with its code";

  codes_.letGo({room(2), room(4)}, current);
  EXPECT_EQ(codes_.earlier(CodeKind::wireless), (std::vector{relayCode(3), relayCode(1)}));
  EXPECT_EQ(store_.read(PairingStore::receiverName(room(2))), std::nullopt);
  EXPECT_TRUE(store_.read(PairingStore::receiverName(room(4)))) << "never the current room";
}

TEST_F(ReceiveCodesTest, ListingFailsWhenTheEarlierCodesCannotBeRead) {
  codes_.storeRelayCode(madeRelayCode(1));
  codes_.storeRelayCode(madeRelayCode(2));
  keychain_.failReads("earlier-wireless");
  EXPECT_THROW(codes_.earlierRooms(formats::PairCode::parse(relayCode(2))), KeychainError);
  EXPECT_EQ(rooms(codes_.earlierRooms(formats::PairCode::parse(relayCode(2)))),
            std::vector{room(1)});
}

// A kept code whose key is gone may find it again; a leaving one never would be listed, and would
// hold its place among the leaving ones for good.
TEST_F(ReceiveCodesTest, ALeavingCodeWithoutItsKeyIsLetGoAndAKeptOneStays) {
  const int count = static_cast<int>(ReceiveCodes::kKeptWireless) + 2;
  for (int i = 0; i < count; ++i) codes_.storeRelayCode(madeRelayCode(i));
  // Of the earlier codes, code 0 is pushed off the kept ones and leaving; code 5 is kept.
  ASSERT_EQ(codes_.earlier(CodeKind::wireless).size(), static_cast<std::size_t>(count - 1));
  keychain_.remove(std::string(PairingStore::kKeychainService),
                   PairingStore::receiverName(room(0)));
  keychain_.remove(std::string(PairingStore::kKeychainService),
                   PairingStore::receiverName(room(5)));

  const auto listed = rooms(codes_.earlierRooms(formats::PairCode::parse(relayCode(count - 1))));
  EXPECT_EQ(std::count(listed.begin(), listed.end(), room(0)), 0);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), room(5)), 0);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), room(1)), 1);
  const auto earlier = codes_.earlier(CodeKind::wireless);
  EXPECT_EQ(std::count(earlier.begin(), earlier.end(), relayCode(0)), 0);
  EXPECT_EQ(std::count(earlier.begin(), earlier.end(), relayCode(5)), 1);
}

TEST_F(ReceiveCodesTest, TheStoredListReadsBackLineByLineWithoutBlanksOrRepeats) {
  EXPECT_EQ(ReceiveCodes::decode("a\n\nb\na\nc"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ReceiveCodes::encode({"a", "b\nc", "", "d"}), "a\nd\n");
  EXPECT_TRUE(ReceiveCodes::decode("").empty());
}

// Against a real Secret Service (only inside tests/platform/run-with-secret-service, which gives
// the run a throw-away keyring): a step that writes back fails on a keychain error but must read
// an item that was never stored as nothing, or the first new code on a fresh keyring would fail.
TEST(SecretServiceReceiveCodes, AFreshKeyringTakesNewCodesAndKeepsTheEarlierOnes) {
  if (std::getenv("TINDREL_PRIVATE_SECRET_SERVICE") == nullptr) {
    GTEST_SKIP() << "needs tests/platform/run-with-secret-service";
  }
  testing::TempDir dir;
  platform::keychain::SecretServiceKeychain keychain;
  PairingStore store(dir.path(), keychain);
  EXPECT_EQ(store.lookup("earlier-cable"), std::nullopt);
  EXPECT_EQ(store.lookup("latest-cable"), std::nullopt);

  ReceiveCodes codes(store);
  codes.storeCableCode("TD1C.first");
  codes.storeCableCode("TD1C.second");
  EXPECT_EQ(ReceiveCodes(store).earlier(CodeKind::cable), std::vector<std::string>{"TD1C.first"});
  EXPECT_EQ(store.lookup("latest-cable"), "TD1C.second");
  keychain.remove("com.harrowmead.tindrel.pairing", "latest-cable");
  keychain.remove("com.harrowmead.tindrel.pairing", "earlier-cable");
}

}  // namespace
}  // namespace tindrel::core
