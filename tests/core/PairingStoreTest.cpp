#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "core/PairingStore.h"
#include "platform/keychain/SecretServiceKeychain.h"
#include "support/InMemoryKeychain.h"
#include "support/TempDir.h"

namespace tindrel::core {
namespace {

namespace fs = std::filesystem;
using testing::InMemoryKeychain;

class PairingStoreTest : public ::testing::Test {
 protected:
  fs::path work() const { return dir_ / "work"; }
  void plainFile(const std::string& name, const std::string& text) {
    fs::create_directories(work() / "pairing");
    std::ofstream(work() / "pairing" / name, std::ios::binary) << text;
  }
  std::optional<std::string> inKeychain(const std::string& name) {
    return keychain_.read("com.harrowmead.tindrel.pairing", name);
  }

  testing::TempDir dir_;
  InMemoryKeychain keychain_;
  PairingStore store_{work(), keychain_};
};

TEST_F(PairingStoreTest, CredentialsLiveInTheKeychainOnly) {
  for (const std::string& name :
       std::vector<std::string>{"installation", "latest-wireless", "latest-cable",
                                PairingStore::receiverName("room_0123456789ab")}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(store_.read(name));
    store_.write(name, "first");
    store_.write(name, "second");
    EXPECT_EQ(store_.read(name), "second");
    EXPECT_EQ(inKeychain(name), "second");
    EXPECT_FALSE(fs::exists(work() / "pairing" / name));
  }
}

TEST_F(PairingStoreTest, APlainCredentialFileMovesIntoTheKeychainWhenRead) {
  plainFile("installation", "old-key");
  EXPECT_EQ(store_.read("installation"), "old-key");
  EXPECT_EQ(inKeychain("installation"), "old-key");
  EXPECT_FALSE(fs::exists(work() / "pairing" / "installation"));
  EXPECT_EQ(store_.read("installation"), "old-key");
}

TEST_F(PairingStoreTest, AFailedMoveKeepsTheFileForTheNextRead) {
  plainFile("latest-cable", "TD1C.code");
  keychain_.setRefusing(true);
  EXPECT_EQ(store_.read("latest-cable"), "TD1C.code");
  EXPECT_TRUE(fs::exists(work() / "pairing" / "latest-cable"));
  EXPECT_THROW(store_.write("latest-cable", "TD1C.new"), platform::keychain::KeychainError);
  keychain_.setRefusing(false);
  EXPECT_EQ(store_.read("latest-cable"), "TD1C.code");
  EXPECT_FALSE(fs::exists(work() / "pairing" / "latest-cable"));
}

TEST_F(PairingStoreTest, MarkersAreFilesInAPrivateFolder) {
  const std::string name = PairingStore::openedName("room_0123456789ab", "file_0123456789ab");
  EXPECT_EQ(name, "opened-room_0123456789ab-file_0123456789ab");
  EXPECT_FALSE(store_.read(name));
  store_.write(name, "/home/user/restored.txt");
  store_.write(name, "/home/user/again.txt");
  EXPECT_EQ(store_.read(name), "/home/user/again.txt");
  EXPECT_FALSE(inKeychain(name));
  EXPECT_EQ(fs::status(work() / "pairing").permissions(), fs::perms::owner_all);
  EXPECT_EQ(testing::entryNames(work() / "pairing"), std::vector<std::string>{name});

  plainFile("opened-bad", "\xFF\xFE");
  EXPECT_FALSE(store_.read("opened-bad")) << "bytes that are not UTF-8 are no value";
}

TEST_F(PairingStoreTest, NamesThatCouldLeaveTheFolderAreRefused) {
  for (const std::string name : {"", ".", "..", "opened-../../x", "receiver-a/b"}) {
    EXPECT_FALSE(store_.read(name)) << name;
    EXPECT_THROW(store_.write(name, "v"), std::invalid_argument) << name;
  }
}

// Against a real Secret Service: only inside tests/platform/run-with-secret-service, which
// gives the run a throw-away keyring; anywhere else it would be the developer's own.
TEST(SecretServicePairingStore, APlainFileMovesIntoTheSecretService) {
  if (std::getenv("TINDREL_PRIVATE_SECRET_SERVICE") == nullptr) {
    GTEST_SKIP() << "needs tests/platform/run-with-secret-service";
  }
  testing::TempDir dir;
  platform::keychain::SecretServiceKeychain keychain;
  PairingStore store(dir.path(), keychain);
  fs::create_directories(dir / "pairing");
  std::ofstream(dir / "pairing" / "installation", std::ios::binary) << "plain-installation-key";

  EXPECT_EQ(store.read("installation"), "plain-installation-key");
  EXPECT_FALSE(fs::exists(dir / "pairing" / "installation"));
  EXPECT_EQ(keychain.read("com.harrowmead.tindrel.pairing", "installation"),
            "plain-installation-key");
  store.write("installation", "newer-key");
  EXPECT_EQ(PairingStore(dir.path(), keychain).read("installation"), "newer-key");
  keychain.remove("com.harrowmead.tindrel.pairing", "installation");
}

}  // namespace
}  // namespace tindrel::core
