/*
 * Checks where PairingStore puts each value: credentials such as installation, latest-, earlier-
 * and receiver- names go to the keychain, while opened- markers become files in the pairing
 * folder. The tests act through the store and then look behind it, straight into the keychain or
 * the folder, since the store's own answer does not tell where a value came from. Plain files
 * planted by hand stand for credentials not yet moved, which a read carries over. The last test
 * repeats that move against a Secret Service and is skipped unless its environment variable is
 * set.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

#include "core/PairingStore.h"
#include "formats/FileWriteError.h"
#include "platform/keychain/SecretServiceKeychain.h"
#include "support/InMemoryKeychain.h"
#include "support/TempDir.h"

namespace tindrel::core {
namespace {

namespace fs = std::filesystem;
using testing::InMemoryKeychain;

// GoogleTest builds a new fixture for each test, so folder, keychain and store start empty every
// time.
class PairingStoreTest : public ::testing::Test {
 protected:
  fs::path work() const { return dir_ / "work"; }
  // Goes around the store, which would put a credential into the keychain. The temporary stream
  // closes at the end of its statement, so the text is on disk before the store reads it.
  void plainFile(const std::string& name, const std::string& text) {
    fs::create_directories(work() / "pairing");
    std::ofstream(work() / "pairing" / name, std::ios::binary) << text;
  }
  // Asks the keychain directly, because a read through the store could also be answered from a
  // plain file.
  std::optional<std::string> inKeychain(const std::string& name) {
    return keychain_.read("com.harrowmead.tindrel.pairing", name);
  }

  // The order of these three matters: store_ is built from the other two, so they must be declared
  // before it and are destroyed after it.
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
  // With the file gone, this second read can only be answered by the keychain.
  EXPECT_EQ(store_.read("installation"), "old-key");
}

TEST_F(PairingStoreTest, AFailedMoveKeepsTheFileForTheNextRead) {
  plainFile("latest-cable", "TD1C.code");
  keychain_.setRefusing(true);
  // The read still hands out the file's text although the move failed, so a locked keychain does
  // not cost the user the credential.
  EXPECT_EQ(store_.read("latest-cable"), "TD1C.code");
  EXPECT_TRUE(fs::exists(work() / "pairing" / "latest-cable"));
  // A write has no such fallback: it throws rather than leave the new credential in a plain file.
  EXPECT_THROW(store_.write("latest-cable", "TD1C.new"), platform::keychain::KeychainError);
  keychain_.setRefusing(false);
  // Getting the old code and not "TD1C.new" shows that the refused write left nothing behind. This
  // read also finishes the move, so the file is gone afterwards.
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
  // The exact listing shows that replacing the marker left no second file beside it. It has to
  // come before the next plainFile call, which adds an entry.
  EXPECT_EQ(testing::entryNames(work() / "pairing"), std::vector<std::string>{name});

  plainFile("opened-bad", "\xFF\xFE");
  EXPECT_FALSE(store_.read("opened-bad")) << "bytes that are not UTF-8 are no value";
}

// Runs its body with files limited to `bytes` bytes, where a longer write fails as on a full
// disk (EFBIG, with the signal that would end the process ignored); both are put back after.
class ScopedFileSizeLimit {
 public:
  // The limit holds for the whole process, so keep the scope short.
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &earlier_);
    // Ignored before the limit drops, so that no write can meet the low limit while the signal
    // still ends the process.
    earlierSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = earlier_;
    // Only the soft limit is lowered. The hard one stays, because an unprivileged process could
    // not raise it again in the destructor.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Undoes the steps in reverse, lifting the limit before the signal gets its earlier handling
  // back.
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &earlier_);
    std::signal(SIGXFSZ, earlierSignal_);
  }
  // A copy would put the limit back when it was destroyed, while the first object still counts on
  // it.
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit earlier_{};
  void (*earlierSignal_)(int) = SIG_DFL;
};

// Fault: a marker that could not be written on a full disk read "No such file or directory",
// because removing the staged file overwrote the cause before the error was built.
TEST_F(PairingStoreTest, AMarkerThatCannotBeWrittenKeepsTheFirstCause) {
  const std::string name = PairingStore::openedName("room_0123456789ab", "file_0123456789ab");
  store_.write(name, "earlier");
  std::error_code cause;
  {
    // Four bytes are fewer than the new text needs, so the write fails after the store has begun
    // to save it. The inner block lifts the limit before the results are compared.
    const ScopedFileSizeLimit full(4);
    try {
      store_.write(name, "/home/user/a path longer than the disk holds.txt");
      ADD_FAILURE() << "the write succeeded";
    } catch (const formats::FileWriteError& error) {
      // A refused write, not a refused read: the user is told where Tindrel could not save.
      cause = error.code();
      EXPECT_EQ(error.folder(), work() / "pairing");
    }
  }
  // Error codes are equal only if value and category both match, so the store has to report the
  // cause in the generic category.
  EXPECT_EQ(cause, std::error_code(EFBIG, std::generic_category())) << cause.message();
  // The old text survives because the new one goes to a staged file first and would replace the
  // marker only once complete.
  EXPECT_EQ(store_.read(name), "earlier");
  EXPECT_EQ(testing::entryNames(work() / "pairing"), std::vector<std::string>{name})
      << "the staged file was removed";
}

TEST_F(PairingStoreTest, MarkersAreRemovedOneByOneOrByPrefixButCredentialsNever) {
  store_.write("opened-room_0123456789ab-a", "/a");
  store_.write("refused-room_0123456789ab-a", "x");
  store_.write("refused-room_0123456789ab-b", "y");
  store_.write("receiver-room_0123456789ab", "key");
  // A credential still waiting as a plain file, which the prefix removal below must spare as well.
  plainFile("receiver-old_0123456789abc", "plain key");

  store_.removeMarker("opened-room_0123456789ab-a");
  store_.removeMarker("receiver-room_0123456789ab");
  // A name that points out of the folder is passed over without an exception here, while write
  // throws for such names.
  store_.removeMarker("../escape");
  store_.removeMarkers("refused-");
  store_.removeMarkers("receiver-");
  EXPECT_FALSE(store_.read("opened-room_0123456789ab-a"));
  EXPECT_FALSE(store_.read("refused-room_0123456789ab-a"));
  EXPECT_FALSE(store_.read("refused-room_0123456789ab-b"));
  EXPECT_EQ(store_.read("receiver-room_0123456789ab"), "key");
  // Looked up on the disk, because a read through the store would move the file into the keychain.
  EXPECT_TRUE(fs::exists(work() / "pairing" / "receiver-old_0123456789abc"));
}

TEST_F(PairingStoreTest, MarkersOfAnotherRoomThatShareTheirPrefixAreSpared) {
  store_.write("opened-room_0123456789ab-file_0123456789ab", "/a");
  // Room "room_0123456789ab-x" of another code: its markers share the first room's prefix.
  store_.write("opened-room_0123456789ab-x-file_0123456789ab", "/b");
  // The second argument lists prefixes to spare. Both markers start with
  // "opened-room_0123456789ab-", but only the second goes on with "x-", so it alone stays.
  store_.removeMarkers("opened-room_0123456789ab-", {"opened-room_0123456789ab-x-"});
  EXPECT_FALSE(store_.read("opened-room_0123456789ab-file_0123456789ab"));
  EXPECT_EQ(store_.read("opened-room_0123456789ab-x-file_0123456789ab"), "/b");
}

TEST_F(PairingStoreTest, AReceiverKeyIsRemovedFromTheKeychainAndAsAPlainFile) {
  store_.write("receiver-room_0123456789ab", "key");
  // Both copies must go: a plain file left behind would be moved into the keychain by the next
  // read, and the removed key would be back.
  plainFile("receiver-room_0123456789ab", "plain key");
  store_.removeReceiverKey("room_0123456789ab");
  EXPECT_FALSE(inKeychain("receiver-room_0123456789ab"));
  EXPECT_FALSE(fs::exists(work() / "pairing" / "receiver-room_0123456789ab"));
  EXPECT_THROW(store_.removeReceiverKey("../x"), std::invalid_argument);
}

TEST_F(PairingStoreTest, EarlierCodesAreCredentials) {
  for (const std::string name : {"earlier-wireless", "earlier-cable"}) {
    // The closing line break has to come back unchanged, since the value is stored as it is given.
    store_.write(name, "TD1C.code\n");
    EXPECT_EQ(inKeychain(name), "TD1C.code\n") << name;
    EXPECT_FALSE(fs::exists(work() / "pairing" / name)) << name;
  }
}

// Fault: a keychain that failed one lookup read as "nothing stored", and a step that wrote back
// what it read then dropped every earlier receive code.
TEST_F(PairingStoreTest, ALookupTellsAFailedKeychainFromNothingStored) {
  store_.write("earlier-wireless", "TD1W.code\n");
  keychain_.setRefusing(true);
  EXPECT_THROW(store_.lookup("earlier-wireless"), platform::keychain::KeychainError);
  // Nothing was ever stored under this name, yet the lookup throws: while the keychain fails, it
  // cannot say that the item is absent.
  EXPECT_THROW(store_.lookup("latest-wireless"), platform::keychain::KeychainError);
  EXPECT_EQ(store_.read("earlier-wireless"), std::nullopt) << "a plain read still reads nothing";
  keychain_.setRefusing(false);
  EXPECT_EQ(store_.lookup("earlier-wireless"), "TD1W.code\n");
  EXPECT_EQ(store_.lookup("latest-wireless"), std::nullopt);
  keychain_.write("com.harrowmead.tindrel.pairing", "latest-cable", "\xff\xfe");
  EXPECT_EQ(store_.lookup("latest-cable"), std::nullopt) << "a value that is not text is none";
}

TEST_F(PairingStoreTest, NamesThatCouldLeaveTheFolderAreRefused) {
  // The last two begin with accepted prefixes, so a check of the prefix alone would let them
  // through. Reading such a name gives nothing, writing it throws.
  for (const std::string name : {"", ".", "..", "opened-../../x", "receiver-a/b"}) {
    EXPECT_FALSE(store_.read(name)) << name;
    EXPECT_THROW(store_.write(name, "v"), std::invalid_argument) << name;
  }
}

// Against a real Secret Service: only inside tests/platform/run-with-secret-service, which
// gives the run a throw-away keyring; anywhere else it would be the developer's own.
TEST(SecretServicePairingStore, APlainFileMovesIntoTheSecretService) {
  if (std::getenv("TINDREL_PRIVATE_SECRET_SERVICE") == nullptr) {
    // The skip returns from the test, so no keychain object is made and no keyring is touched.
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
  // A second store on the same folder reads the value, so it comes from the keyring and not from
  // the first object's memory.
  EXPECT_EQ(PairingStore(dir.path(), keychain).read("installation"), "newer-key");
  // The keyring is not part of the temporary folder, so the item would outlast the test. The
  // checks above use EXPECT, which lets a failed one still reach this line.
  keychain.remove("com.harrowmead.tindrel.pairing", "installation");
}

}  // namespace
}  // namespace tindrel::core
