/*
 * Checks the records RefusedPackages keeps of refused packages, each a small text marker in a
 * PairingStore named after room and file. A record is remembered, found again through a listing of
 * the same size, marked as told, and forgotten singly or for all rooms at once. Encoding and
 * decoding are also tested on their own, because a text that does not decode whole must count as
 * no record.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/PairingStore.h"
#include "core/RefusedPackages.h"
#include "support/InMemoryKeychain.h"
#include "support/TempDir.h"

namespace tindrel::core {
namespace {

constexpr char kRoom[] = "room_0123456789abcdef";
constexpr char kText[] = "The package was altered or created for a different pairing code.";

// Sets uploaded to the full size, so the listing describes a package that has arrived completely.
RemoteFile listed(const std::string& id, std::int64_t size) {
  RemoteFile file;
  file.id = id;
  file.size = size;
  file.uploaded = size;
  return file;
}

class RefusedPackagesTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  testing::InMemoryKeychain keychain_;
  PairingStore store_{dir_.path(), keychain_};
  // Bound to one room and built on store_, which must therefore be declared first.
  RefusedPackages refused_{store_, kRoom};
};

TEST_F(RefusedPackagesTest, ARecordIsFoundOnlyUnderTheSizeItWasMadeFor) {
  const PackageRefusal once{1500, 1, false, kText};
  refused_.remember("file_0123456789abcdef", once);
  EXPECT_EQ(refused_.find(listed("file_0123456789abcdef", 1500)), once);
  // One byte more than the recorded 1500 is enough to make the record not apply.
  EXPECT_EQ(refused_.find(listed("file_0123456789abcdef", 1501)), std::nullopt)
      << "a corrected listing starts afresh";
  EXPECT_EQ(refused_.find(listed("other_0123456789abcdef", 1500)), std::nullopt);
  EXPECT_FALSE(RefusedPackages::isForGood(once));

  const PackageRefusal twice{1500, 2, true, kText};
  // Remembering the same file again replaces its record: the count goes from 1 to 2 and the reader
  // has been told, which makes the refusal final.
  refused_.remember("file_0123456789abcdef", twice);
  EXPECT_EQ(refused_.find(listed("file_0123456789abcdef", 1500)), twice);
  EXPECT_TRUE(RefusedPackages::isForGood(twice));

  refused_.forget("file_0123456789abcdef");
  EXPECT_EQ(refused_.find(listed("file_0123456789abcdef", 1500)), std::nullopt);
}

// Only the record a check ended with is marked told: one that changed meanwhile, or is gone,
// stays as it is.
TEST_F(RefusedPackagesTest, MarkingToldTouchesOnlyTheRecordItNames) {
  const PackageRefusal untold{1500, 2, false, kText};
  refused_.remember("file_0123456789abcdef", untold);
  // The record passed in is the one the caller last saw. It equals the stored one, so only told
  // changes.
  refused_.markTold("file_0123456789abcdef", untold);
  EXPECT_EQ(refused_.find(listed("file_0123456789abcdef", 1500)),
            (PackageRefusal{1500, 2, true, kText}));

  const PackageRefusal later{1500, 3, false, kText};
  refused_.remember("file_0123456789abcdef", later);
  // The stored count is now 3 while the caller still holds 2, so the mark is dropped and the newer
  // refusal stays untold.
  refused_.markTold("file_0123456789abcdef", untold);
  EXPECT_EQ(refused_.find(listed("file_0123456789abcdef", 1500)), later);

  refused_.markTold("gone_0123456789abcdef", untold);
  // Read through the store, since find would also give nothing for a marker that was written but
  // does not decode.
  EXPECT_EQ(store_.read(PairingStore::refusedName(kRoom, "gone_0123456789abcdef")), std::nullopt);
}

TEST_F(RefusedPackagesTest, TheRecordIsPlainLinesWithOneFieldEach) {
  // The line break inside the text becomes a space, because a record has one line per field and a
  // second text line would make it unreadable.
  EXPECT_EQ(RefusedPackages::encode({1500, 2, false, "Two\nlines."}),
            "tindrel refusal 1\nsize=1500\nrefused=2\ntold=no\ntext=Two lines.\n");
  EXPECT_EQ(RefusedPackages::decode("tindrel refusal 1\nsize=7\nrefused=1\ntold=yes\ntext=X.\n"),
            (PackageRefusal{7, 1, true, "X."}));
}

// A marker of the earlier version held only the reader's text, written after a single refused
// fetch: it must not keep a package away.
TEST_F(RefusedPackagesTest, ARecordThatDoesNotReadWholeIsNoRecord) {
  const std::string good = RefusedPackages::encode({1500, 2, true, kText});
  // Each entry breaks one rule: the first 40 characters end inside the told line, and others have
  // another version, a size or count below 1, trailing letters, an unknown told word, an empty
  // text, swapped fields or an extra line. The last size has 20 digits and does not fit into 64
  // bits, so it must be refused and not wrapped.
  for (const std::string& text : std::vector<std::string>{
           kText, "", good.substr(0, 40),
           "tindrel refusal 2\nsize=1500\nrefused=2\ntold=yes\ntext=T.\n",
           "tindrel refusal 1\nsize=0\nrefused=2\ntold=yes\ntext=T.\n",
           "tindrel refusal 1\nsize=-5\nrefused=2\ntold=yes\ntext=T.\n",
           "tindrel refusal 1\nsize=15x\nrefused=2\ntold=yes\ntext=T.\n",
           "tindrel refusal 1\nsize=1500\nrefused=0\ntold=yes\ntext=T.\n",
           "tindrel refusal 1\nsize=1500\nrefused=2\ntold=maybe\ntext=T.\n",
           "tindrel refusal 1\nsize=1500\nrefused=2\ntold=yes\ntext=\n",
           "tindrel refusal 1\nrefused=2\nsize=1500\ntold=yes\ntext=T.\n",
           "tindrel refusal 1\nsize=1500\nrefused=2\ntold=yes\ntext=T.\nmore=1\n",
           "tindrel refusal 1\nsize=99999999999999999999\nrefused=2\ntold=yes\ntext=T.\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(RefusedPackages::decode(text), std::nullopt);
  }
  // The same through the store: a marker holding bare text is treated as absent, and find does not
  // throw.
  store_.write(PairingStore::refusedName(kRoom, "file_0123456789abcdef"), kText);
  EXPECT_EQ(refused_.find(listed("file_0123456789abcdef", 1500)), std::nullopt);
}

TEST_F(RefusedPackagesTest, ForgettingAllTakesEveryRoomsRecordsAndNothingElse) {
  refused_.remember("file_0123456789abcdef", {1500, 2, true, kText});
  // Shares the store and uses the same file id, so only the room in the marker's name keeps the
  // two records apart.
  RefusedPackages other(store_, "other_0123456789abcdef");
  other.remember("file_0123456789abcdef", {10, 1, false, kText});
  // An opened marker for the same room and file shows that only refusals are removed, not
  // everything known about the file.
  const std::string opened = PairingStore::openedName(kRoom, "file_0123456789abcdef");
  store_.write(opened, "/restored/file.txt");

  RefusedPackages::forgetAll(store_);
  EXPECT_EQ(refused_.find(listed("file_0123456789abcdef", 1500)), std::nullopt);
  EXPECT_EQ(other.find(listed("file_0123456789abcdef", 10)), std::nullopt);
  EXPECT_EQ(store_.read(opened), "/restored/file.txt");
}

}  // namespace
}  // namespace tindrel::core
