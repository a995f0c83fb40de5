/*
 * Checks the package writer and reader against each other, against packages built or altered byte
 * by byte, and against failures in the middle of the work. The fixture gives its tests a temporary
 * folder and a random secret; seal() turns a source into a package in outgoing(), and unpack()
 * restores it into a folder of its own under received(). The offsets follow one layout: a 40-byte
 * head, a 281-byte header record, body records of up to 1 MiB plus a 16-byte tag, and a 24-byte
 * final record. Leftover checks look at whole folders, so their results depend on which calls ran
 * before them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <regex>

#include "formats/BigEndian.h"
#include "formats/Cancellation.h"
#include "formats/FileUtilities.h"
#include "formats/PackageFormat.h"
#include "formats/PackageRecords.h"
#include "formats/TransferError.h"
#include "formats/Uuid.h"
#include "platform/crypto/SecureRandom.h"
#include "support/TempDir.h"

namespace tindrel::formats {
namespace {

using platform::Bytes;
using testing::TempDir;
namespace fs = std::filesystem;

// The most source bytes that one body record carries; the sealed record is 16 bytes longer.
constexpr std::size_t kMiB = package::kChunkSize;

struct Sealed {
  fs::path package;
  // Running totals of source bytes, without head or tags: a file of kMiB + 1 bytes gives 1048576,
  // then 1048577.
  std::vector<std::int64_t> progress;
};

class PackageFormatTest : public ::testing::Test {
 protected:
  // Sources get a folder of their own, so they cannot show up in the leftover checks on work() and
  // received().
  fs::path source(const std::string& name, const Bytes& bytes) {
    fs::create_directories(dir_ / "sources");
    const fs::path path = dir_ / "sources" / name;
    testing::writeFile(path, bytes);
    return path;
  }

  // Takes the stamp right before writing, so the source matches it. Tests of stale stamps call
  // PackageFormat::write themselves with a stamp taken or changed earlier.
  Sealed seal(const fs::path& file) {
    Sealed sealed;
    sealed.package = PackageFormat::write(file, FileStamp::of(file), outgoing(), work(), secret_,
                                          [&](std::int64_t n) { sealed.progress.push_back(n); });
    return sealed;
  }

  // The reported count is of package bytes, head and tags included, unlike the source bytes in
  // Sealed::progress. With null `reports` the counts are dropped.
  fs::path unpack(const fs::path& packageFile, const platform::Key256& secret,
                  std::vector<std::pair<std::string, std::int64_t>>* reports = nullptr) {
    return PackageFormat::unpack(packageFile, received(), secret,
                                 [&](const std::string& name, std::int64_t consumed) {
                                   if (reports) reports->emplace_back(name, consumed);
                                 });
  }

  // A package file holding `bytes`, as a faulty or hostile peer might send it.
  fs::path packageFile(const Bytes& bytes) {
    fs::create_directories(dir_ / "incoming");
    // The counter gives each call a new path (p0, p1 and so on), so a test can write many packages
    // without overwriting one.
    const fs::path path = dir_ / "incoming" / ("p" + std::to_string(counter_++) + ".tindrel");
    testing::writeFile(path, bytes);
    return path;
  }

  // Hands the caught error back for the caller to compare; an exception of another type passes
  // through. No earlier restore may remain in received(), because whatever is there counts as a
  // leftover. If the package is accepted, the failure is recorded with ADD_FAILURE, since the
  // fatal ASSERT forms need a function that returns void, and an error that matches no expected
  // one is returned.
  template <typename Error>
  Error unpackFailure(const fs::path& packageFile, const platform::Key256& secret) {
    try {
      unpack(packageFile, secret);
    } catch (const Error& error) {
      expectNothingLeftIn(received());
      return error;
    }
    ADD_FAILURE() << "the package was accepted";
    return Error(TransferError::message("accepted"));
  }

  static void expectNothingLeftIn(const fs::path& folder) {
    EXPECT_TRUE(testing::entryNames(folder).empty()) << folder << " keeps leftovers";
  }

  fs::path work() const { return dir_ / "work"; }
  // Lies inside work(), so an empty work() also shows that no outgoing folder was left.
  fs::path outgoing() const { return dir_ / "work" / "outgoing"; }
  fs::path received() const { return dir_ / "received"; }

  TempDir dir_;
  platform::Key256 secret_ = platform::randomKey256();
  int counter_ = 0;
};

TEST_F(PackageFormatTest, RoundTripsFilesAroundTheChunkBoundary) {
  // The last size has more records than the readers and writers hold in flight at once.
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, kMiB, kMiB + 1, 2 * kMiB + 7, 13 * kMiB + 5}) {
    SCOPED_TRACE(size);
    const Bytes content = testing::patternBytes(size, static_cast<std::uint8_t>(size));
    const fs::path file = source("file-" + std::to_string(size) + ".bin", content);
    const Sealed sealed = seal(file);

    EXPECT_EQ(sealed.package.parent_path(), outgoing());
    EXPECT_TRUE(std::regex_match(sealed.package.filename().string(),
                                 std::regex("Tindrel-[0-9a-f]{32}\\.tindrel")));
    const auto packageSize = static_cast<std::int64_t>(fs::file_size(sealed.package));
    // Ties the estimate to a real file: one source byte gives 40 + 281 + 17 + 24 = 362.
    EXPECT_EQ(packageSize, estimatedPackageSize(static_cast<std::int64_t>(size)));
    // Only the outgoing folder stays in the work folder: no staging folder survives.
    EXPECT_EQ(testing::entryNames(work()), std::vector<std::string>{"outgoing"});

    // One total for each body record: an empty file gives none, and 2 * kMiB + 7 bytes give
    // 1048576, 2097152 and 2097159.
    std::vector<std::int64_t> expectedSealed;
    for (std::size_t done = 0; done < size;) {
      done = std::min(size, done + kMiB);
      expectedSealed.push_back(static_cast<std::int64_t>(done));
    }
    EXPECT_EQ(sealed.progress, expectedSealed);

    std::vector<std::pair<std::string, std::int64_t>> reports;
    const fs::path restored = unpack(sealed.package, secret_, &reports);
    EXPECT_EQ(testing::readFile(restored), content);
    EXPECT_EQ(restored.filename(), file.filename());
    // The restored file sits alone in a private folder directly under received(), so equal file
    // names from two packages cannot collide.
    EXPECT_EQ(restored.parent_path().parent_path(), received());
    EXPECT_TRUE(restored.parent_path().filename().string().starts_with(".tindrel-"));
    EXPECT_EQ(testing::entryNames(restored.parent_path()),
              std::vector<std::string>{file.filename().string()});
    EXPECT_EQ(fs::status(restored.parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(sealed.package)) << "reading must not remove the package";

    // Fatal, because front() and back() below are undefined on an empty vector.
    ASSERT_FALSE(reports.empty());
    // The first report comes after the head and the header record: 40 + 281 = 321.
    EXPECT_EQ(reports.front(), std::make_pair(file.filename().string(), std::int64_t{321}));
    EXPECT_EQ(reports.back().second, packageSize);
    // The two extra reports are for the header and the final record: 13 * kMiB + 5 bytes take 14
    // body records and so give 16 reports.
    EXPECT_EQ(reports.size(), expectedSealed.size() + 2);
    fs::remove_all(restored.parent_path());
  }
}

TEST_F(PackageFormatTest, LaysRecordsOutAsPeersExpect) {
  const Bytes content = testing::patternBytes(kMiB + 1);
  const Sealed sealed = seal(source("layout.bin", content));
  const Bytes bytes = testing::readFile(sealed.package);
  // Head, header, a full body record, a body record of one byte and the final record: 1048954
  // bytes in all.
  ASSERT_EQ(bytes.size(), 40u + 281u + (kMiB + 16) + 17u + 24u);
  EXPECT_TRUE(std::equal(package::kMagic.begin(), package::kMagic.end(), bytes.begin()));

  // Open every record by hand with independent index bookkeeping: header 0, bodies 1 and 2,
  // final 3.
  PackageRecords::Head head{};
  std::copy_n(bytes.begin(), head.size(), head.begin());
  // The records depend on the secret and on the whole head, 8 bytes of magic and 32 of salt, so
  // the head must be copied from the package first.
  PackageRecords records(secret_, head);
  platform::FileHandle input = openFileHandle(sealed.package, FileAccess::reading);
  // open() reads from where the file stands, so the 40 bytes of the head have to be consumed
  // before the first record.
  Bytes skipped(40);
  readExactlyInto(input, skipped);
  // The length passed is that of the plaintext: 8 bytes of size, 2 of name length and a name field
  // of 255 make 265. The stored record is 16 bytes longer.
  const Bytes header = records.open(package::RecordKind::header, input, 265);
  EXPECT_EQ(bigEndianValue(platform::ByteView(header).first(8)), kMiB + 1);
  EXPECT_EQ(bigEndianValue(platform::ByteView(header).subspan(8, 2)), 10u);
  EXPECT_EQ(std::string(header.begin() + 10, header.begin() + 20), "layout.bin");
  // The name takes 10 of the 255 bytes in its field; the other 245 must be zero.
  EXPECT_TRUE(std::all_of(header.begin() + 20, header.end(), [](auto b) { return b == 0; }));
  EXPECT_EQ(records.open(package::RecordKind::body, input, kMiB),
            Bytes(content.begin(), content.begin() + kMiB));
  EXPECT_EQ(records.open(package::RecordKind::body, input, 1), Bytes{content.back()});
  // Each open moves the index on by one, so the records have to be opened in the order in which
  // they were sealed.
  EXPECT_EQ(records.index(), 3u);
  EXPECT_EQ(bigEndianValue(records.open(package::RecordKind::final, input, 8)), kMiB + 1);
}

TEST_F(PackageFormatTest, EachPackageOfTheSameFileHasItsOwnSalt) {
  const fs::path file = source("same.txt", testing::patternBytes(100));
  const Bytes a = testing::readFile(seal(file).package);
  const Bytes b = testing::readFile(seal(file).package);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 8, b.begin()));
  // Bytes 8 to 39 are the salt. Since the records depend on it, the sealed bytes after it differ
  // too, although the source and the secret are the same.
  EXPECT_FALSE(std::equal(a.begin() + 8, a.begin() + 40, b.begin() + 8));
  EXPECT_FALSE(std::equal(a.begin() + 40, a.end(), b.begin() + 40));
}

TEST_F(PackageFormatTest, RefusesEveryTamperingAndLeavesNothingBehind) {
  // Two full body records and a short one, so that records can be swapped.
  const Bytes good =
      testing::readFile(seal(source("t.bin", testing::patternBytes(2 * kMiB + 9))).package);
  const std::size_t firstBody = 321;
  // 321 + 1048576 + 16 = 1048913, where the second full body record starts.
  const std::size_t secondBody = firstBody + kMiB + 16;

  const auto cut = [&](std::size_t length) { return Bytes(good.begin(), good.begin() + length); };
  // Changes one bit in a copy, so `good` stays whole for the next case.
  const auto flipped = [&](std::size_t at) {
    Bytes bytes = good;
    bytes[at] ^= 0x10;
    return bytes;
  };
  Bytes extended = good;
  extended.push_back(0);
  Bytes swapped = good;
  // Both ranges are complete records of equal length, so their bytes stay intact and only their
  // places are wrong.
  std::swap_ranges(swapped.begin() + firstBody, swapped.begin() + secondBody,
                   swapped.begin() + secondBody);

  // A package that ends early is incomplete, altered or surplus bytes make it invalid, and a wrong
  // magic makes it unsupported. As to the offsets, 3 lies in the magic, 20 in the salt, 100 in the
  // header record, and good.size() - 20 in the 24 bytes of the final record.
  const struct {
    const char* what;
    Bytes bytes;
    TransferError expected;
  } cases[] = {
      {"empty", {}, TransferError::incomplete()},
      {"cut inside the magic", cut(5), TransferError::incomplete()},
      {"cut inside the salt", cut(39), TransferError::incomplete()},
      {"only the head", cut(40), TransferError::incomplete()},
      {"cut inside the header", cut(200), TransferError::incomplete()},
      {"cut after the header", cut(firstBody), TransferError::incomplete()},
      {"cut inside a body", cut(firstBody + 1000), TransferError::incomplete()},
      {"cut before the final record", cut(good.size() - 24), TransferError::incomplete()},
      {"cut inside the final record", cut(good.size() - 1), TransferError::incomplete()},
      {"one byte extra", extended, TransferError::invalidPackage()},
      {"body records swapped", swapped, TransferError::invalidPackage()},
      {"flipped magic", flipped(3), TransferError::unsupportedPackage()},
      {"flipped salt", flipped(20), TransferError::invalidPackage()},
      {"flipped header", flipped(100), TransferError::invalidPackage()},
      {"flipped header tag", flipped(firstBody - 1), TransferError::invalidPackage()},
      {"flipped body", flipped(secondBody + 5), TransferError::invalidPackage()},
      {"flipped final record", flipped(good.size() - 20), TransferError::invalidPackage()},
      {"flipped last byte", flipped(good.size() - 1), TransferError::invalidPackage()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(unpackFailure<TransferError>(packageFile(c.bytes), secret_), c.expected);
  }
  SCOPED_TRACE("another pairing code");
  // Cases that got past the header may have made this folder; it has to go before the check below
  // can show that none was made.
  fs::remove_all(received());
  EXPECT_EQ(unpackFailure<TransferError>(packageFile(good), platform::randomKey256()),
            TransferError::invalidPackage());
  // The other code fails at the header record, before any folder is made.
  EXPECT_FALSE(fs::exists(received()));
}

// Fault guarded: records are opened several at a time, and a fault deep in a long package must
// still be the one reported, with nothing after it written, even when the package also ends
// early further on.
TEST_F(PackageFormatTest, RefusesTamperingDeepInALongPackageAtTheFirstFaultyRecord) {
  constexpr std::size_t kRecords = 14;
  // Three bytes short of 14 MiB gives 13 full records and a last one of 1048573 bytes.
  const Bytes good = testing::readFile(
      seal(source("long.bin", testing::patternBytes(kRecords * kMiB - 3))).package);
  // Records count from zero: bodyStart(0) is 321 and bodyStart(1) is 1048913.
  const auto bodyStart = [](std::size_t record) { return 321 + record * (kMiB + 16); };
  const auto flipped = [&](std::size_t record) {
    Bytes bytes = good;
    bytes[bodyStart(record) + 77] ^= 0x01;
    return bytes;
  };
  // Takes the package by value, so shortening it leaves the caller's bytes alone.
  const auto cutAt = [](Bytes bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
  };
  Bytes swapped = good;
  std::swap_ranges(swapped.begin() + bodyStart(8), swapped.begin() + bodyStart(9),
                   swapped.begin() + bodyStart(9));

  // A cut at bodyStart(10) + 5 keeps records 0 to 9 whole and five bytes of record 10. A reader
  // that works ahead can meet that cut before it has checked record 3 or 9, yet the altered record
  // comes first in the package and must decide the error.
  const struct {
    const char* what;
    Bytes bytes;
    TransferError expected;
    std::size_t firstBadRecord;  // kRecords when the fault is not in a body record
  } cases[] = {
      {"first body record", flipped(0), TransferError::invalidPackage(), 0},
      {"a middle record", flipped(6), TransferError::invalidPackage(), 6},
      {"the short last record", flipped(kRecords - 1), TransferError::invalidPackage(),
       kRecords - 1},
      {"records 8 and 9 swapped", swapped, TransferError::invalidPackage(), 8},
      {"altered, then cut", cutAt(flipped(3), bodyStart(10) + 5), TransferError::invalidPackage(),
       3},
      {"altered just before the cut", cutAt(flipped(9), bodyStart(10) + 5),
       TransferError::invalidPackage(), 9},
      {"cut in a middle record", cutAt(good, bodyStart(7) + 100), TransferError::incomplete(), 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Ends as the count of the last report. With record 6 altered it may reach 321 + 6 * 1048592 =
    // 6291873 at most; with record 0 altered, only the 321 of the header.
    std::int64_t lastConsumed = 0;
    try {
      PackageFormat::unpack(packageFile(c.bytes), received(), secret_,
                            [&](const std::string&, std::int64_t consumed) {
                              EXPECT_GE(consumed, lastConsumed) << "reports run backwards";
                              lastConsumed = consumed;
                            });
      ADD_FAILURE() << "the package was accepted";
    } catch (const TransferError& error) {
      EXPECT_EQ(error, c.expected);
    }
    // Reports follow the writes: nothing at or after the first bad record was written.
    EXPECT_LE(lastConsumed, static_cast<std::int64_t>(bodyStart(c.firstBadRecord)));
    expectNothingLeftIn(received());
  }
}

TEST_F(PackageFormatTest, RefusesWhatIsNotARegularPackageFile) {
  const fs::path package = seal(source("r.txt", testing::patternBytes(10))).package;
  // The link leads to a valid package, so a refusal can only come from the kind of file, not from
  // its content.
  fs::create_symlink(package, dir_ / "link.tindrel");
  fs::create_directory(dir_ / "folder.tindrel");
  ASSERT_EQ(::mkfifo((dir_ / "fifo.tindrel").c_str(), 0600), 0);
  fs::create_symlink(dir_ / "fifo.tindrel", dir_ / "link-to-fifo.tindrel");
  for (const char* name :
       {"link.tindrel", "folder.tindrel", "fifo.tindrel", "link-to-fifo.tindrel"}) {
    EXPECT_EQ(unpackFailure<TransferError>(dir_ / name, secret_),
              TransferError::message("Choose a regular file that Tindrel can read."));
  }
  EXPECT_THROW(unpack(dir_ / "missing.tindrel", secret_), std::system_error);
}

// Packages built record by record, with header fields only a faulty peer would write.
struct Crafted {
  std::int64_t size;
  // Kept apart from `name` so that the two can disagree, as in a length of 256 with the name "a".
  std::uint16_t nameLength;
  std::string name;
  Bytes content;
  std::int64_t finalSize;
};

// Seals the header, then at most one body record, then the final record; the order matters because
// the index moves on with each seal. The name is copied from offset 10 into a buffer of 265 bytes
// without a check, so it must not exceed 255 bytes.
Bytes craft(const platform::Key256& secret, const Crafted& c) {
  PackageRecords::Head head{};
  std::copy(package::kMagic.begin(), package::kMagic.end(), head.begin());
  // Fills the 32 bytes after the magic with a fresh salt, before the head goes into the records
  // and the output.
  platform::fillRandom(std::span(head).subspan(8));
  PackageRecords records(secret, head);
  Bytes out(head.begin(), head.end());
  Bytes header(265, 0);
  // A negative size is stored as its two's complement: -1 becomes eight bytes of 0xFF.
  storeBigEndian(static_cast<std::uint64_t>(c.size), std::span(header).first(8));
  storeBigEndian(c.nameLength, std::span(header).subspan(8, 2));
  std::copy(c.name.begin(), c.name.end(), header.begin() + 10);
  const auto append = [&out](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
  append(records.seal(package::RecordKind::header, header));
  if (!c.content.empty()) append(records.seal(package::RecordKind::body, c.content));
  Bytes final(8);
  storeBigEndian(static_cast<std::uint64_t>(c.finalSize), final);
  append(records.seal(package::RecordKind::final, final));
  return out;
}

TEST_F(PackageFormatTest, RefusesHeadersThatNoHonestWriterMakes) {
  // A length of 256 is one more than the name field holds, and in the UTF-8 case 0xC3 opens a
  // two-byte sequence that 0x28 cannot continue. The case with a different final size has a sound
  // header, so its folder is made and then emptied; the others stop before that.
  const struct {
    const char* what;
    Crafted crafted;
    TransferError expected;
    bool refusedByTheHeader;  // before any folder is made
  } cases[] = {
      {"negative size", {-1, 1, "a", {}, -1}, TransferError::invalidPackage(), true},
      {"empty name", {0, 0, "", {}, 0}, TransferError::invalidPackage(), true},
      {"name longer than its field", {0, 256, "a", {}, 0}, TransferError::invalidPackage(), true},
      {"name not UTF-8", {0, 2, "\xC3\x28", {}, 0}, TransferError::invalidPackage(), true},
      {"final size differs", {3, 1, "a", {1, 2, 3}, 4}, TransferError::invalidPackage(), false},
      {"name no peer can store", {0, 7, "con.txt", {}, 0}, TransferError::filename(), true},
      {"name with a path", {0, 8, "../x.txt", {}, 0}, TransferError::filename(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case without the folder, so its presence afterwards tells about this case alone.
    fs::remove_all(received());
    EXPECT_EQ(unpackFailure<TransferError>(packageFile(craft(secret_, c.crafted)), secret_),
              c.expected);
    EXPECT_EQ(fs::exists(received()), !c.refusedByTheHeader);
  }
}

TEST_F(PackageFormatTest, RestoresACarriedNameThatEqualsTheStagingName) {
  const Bytes content = {1, 2, 3};
  const fs::path restored =
      unpack(packageFile(craft(secret_, {3, 10, ".receiving", content, 3})), secret_);
  EXPECT_EQ(restored.filename(), ".receiving");
  EXPECT_EQ(testing::readFile(restored), content);
}

TEST_F(PackageFormatTest, WriterRefusesSourcesThatDoNotMatchTheirStamp) {
  const fs::path file = source("grows.bin", testing::patternBytes(kMiB + 5));
  const FileStamp stamp = FileStamp::of(file);
  // The file has kMiB + 5 bytes. A stamp of kMiB leaves five bytes unread, which counts as a
  // change; a stamp of kMiB + 6 makes the file end one byte early, which counts as incomplete. The
  // third stamp keeps the size, so only the date can give it away.
  FileStamp smaller = stamp;
  smaller.size -= 5;
  FileStamp larger = stamp;
  larger.size += 1;
  FileStamp retouched = stamp;
  retouched.modified = FileTime{std::chrono::nanoseconds(1)};

  const TransferError changed = TransferError::message(
      "The source file changed during preparation. Choose the completed copy and try again.");
  const struct {
    const char* what;
    FileStamp stamp;
    TransferError expected;
  } cases[] = {
      {"grew since the stamp", smaller, changed},
      {"shrank since the stamp", larger, TransferError::incomplete()},
      {"rewritten with a new date", retouched, changed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      PackageFormat::write(file, c.stamp, outgoing(), work(), secret_, nullptr);
      ADD_FAILURE() << "the source was accepted";
    } catch (const TransferError& error) {
      EXPECT_EQ(error, c.expected);
    }
    expectNothingLeftIn(work());
  }
}

// Fault: a source swapped for a FIFO (or a link to one) after its stamp was taken hung the writer.
TEST_F(PackageFormatTest, WriterRefusesASourceSwappedForAFifoOrALinkWithoutWaiting) {
  const fs::path file = source("swapped.bin", testing::patternBytes(100));
  const FileStamp stamp = FileStamp::of(file);
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const char* swap : {"fifo", "link to a fifo"}) {
    SCOPED_TRACE(swap);
    fs::remove(file);
    if (std::string(swap) == "fifo") {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else {
      fs::create_symlink(fifo, file);
    }
    // The writer runs on another thread so that the test can stop waiting for it. Its exception
    // comes back as a value, and null means that the source was sealed.
    auto outcome = std::async(std::launch::async, [&]() -> std::exception_ptr {
      try {
        PackageFormat::write(file, stamp, outgoing(), work(), secret_, nullptr);
        return nullptr;
      } catch (...) {
        return std::current_exception();
      }
    });
    if (outcome.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the writer waited on the FIFO";
      // A writer that comes and goes releases the open, and the read then ends.
      const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
      // A future from std::async waits in its destructor, so the writer must be released before
      // `continue` destroys this one.
      outcome.wait();
      continue;
    }
    try {
      const auto failure = outcome.get();
      ASSERT_TRUE(failure) << "the swapped source was sealed";
      // Only a TransferError is caught below; another exception leaves the test body and fails the
      // test.
      std::rethrow_exception(failure);
    } catch (const TransferError& error) {
      EXPECT_EQ(error, TransferError::message(TransferError::kUnreadableSource));
    }
    expectNothingLeftIn(work());
  }
}

TEST_F(PackageFormatTest, WriterRefusesANameBeforeCreatingAnything) {
  const fs::path file = source("a:b.txt", testing::patternBytes(3));
  // The inner handler checks which TransferError it is, then throws it again so that EXPECT_THROW
  // can check the type.
  EXPECT_THROW(
      {
        try {
          PackageFormat::write(file, FileStamp::of(file), outgoing(), work(), secret_, nullptr);
        } catch (const TransferError& error) {
          EXPECT_EQ(error, TransferError::filename());
          throw;
        }
      },
      TransferError);
  EXPECT_FALSE(fs::exists(work()));
}

TEST_F(PackageFormatTest, CancellationStopsBothDirectionsWithoutLeftovers) {
  const fs::path file = source("big.bin", testing::patternBytes(3 * kMiB));
  std::stop_source stopper;
  EXPECT_THROW(PackageFormat::write(
                   file, FileStamp::of(file), outgoing(), work(), secret_,
                   [&](std::int64_t) { stopper.request_stop(); }, stopper.get_token()),
               CancellationError);
  // Must come before the seal() below, which leaves the outgoing folder in work().
  expectNothingLeftIn(work());

  const fs::path package = seal(file).package;
  std::stop_source readStopper;
  int reports = 0;
  EXPECT_THROW(PackageFormat::unpack(
                   package, received(), secret_,
                   [&](const std::string&, std::int64_t) {
                     // The first report belongs to the header and the second to the first body
                     // record, so the stop arrives when part of the file has been restored.
                     if (++reports == 2) readStopper.request_stop();
                   },
                   readStopper.get_token()),
               CancellationError);
  expectNothingLeftIn(received());
}

// Lowers the file size limit so that writes past it fail, the way a full disk fails them.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // The default action of SIGXFSZ ends the process. Once it is ignored, a write past the limit
    // fails with an error instead, so this has to come before the limit is lowered.
    previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    // Only the soft limit goes down. The hard limit stays, which lets the destructor raise the
    // soft one again without privileges. The limit holds for the whole process, its other threads
    // included.
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // Restores the limit before the handler, so no write can meet the lowered limit while the signal
  // may end the process.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit saved_{};
  sighandler_t previousHandler_;
};

TEST_F(PackageFormatTest, WriteFailuresReachTheCallerAndLeaveNothingBehind) {
  const Bytes content = testing::patternBytes(2 * kMiB);
  const fs::path file = source("disk-full.bin", content);
  const fs::path package = seal(file).package;
  {
    // 524288 bytes leave room for the 321 bytes of head and header but not for a full body record,
    // so the failure comes in the middle of a file.
    FileSizeLimit limit(kMiB / 2);
    EXPECT_THROW(
        PackageFormat::write(file, FileStamp::of(file), outgoing(), work(), secret_, nullptr),
        std::system_error);
    // The outgoing folder and its package come from the seal() above; the failed write may neither
    // remove them nor add to them.
    EXPECT_EQ(testing::entryNames(work()), std::vector<std::string>{"outgoing"});
    EXPECT_EQ(testing::entryNames(outgoing()), std::vector<std::string>{package.filename()});

    EXPECT_THROW(unpack(package, secret_), std::system_error);
    expectNothingLeftIn(received());
  }
  // Runs after the limit is lifted and shows that the failed attempts left the package intact.
  EXPECT_EQ(testing::readFile(unpack(package, secret_)), content);
}

// Runs `work` in a child process that is killed with SIGKILL the moment `work` calls the kill
// function it is given, the way a crash or a kill ends a write or a restore in the middle.
template <typename Work>
void runAndKillMidway(Work work) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Nothing may unwind out of the child: exceptions stop at the catch, and _exit skips
  // destructors, so the child's copy of the test cannot clean up folders that the parent still
  // uses.
  if (child == 0) {
    try {
      work([] { ::raise(SIGKILL); });
    } catch (...) {
    }
    ::_exit(3);  // the kill never came
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

// Fault: a write or restore killed midway left its staging folder, and a partly written file
// in the received folder, for good.
TEST_F(PackageFormatTest, AbandonedStagingOfAKilledWriteOrRestoreIsRemovedAndNothingElse) {
  const fs::path file = source("big.bin", testing::patternBytes(3 * kMiB));
  const fs::path package = seal(file).package;
  const fs::path finished = unpack(package, secret_);
  const fs::path finishedNamedLikeStaging = unpack(
      packageFile(craft(secret_, {3, 10, ".receiving", testing::patternBytes(3), 3})), secret_);

  runAndKillMidway([&](auto kill) {
    PackageFormat::write(file, FileStamp::of(file), outgoing(), work(), secret_,
                         [&](std::int64_t sealed) {
                           // True at the first report, with 1 of 3 MiB sealed, so the package is
                           // only partly written when the kill comes.
                           if (sealed >= static_cast<std::int64_t>(kMiB)) kill();
                         });
  });
  runAndKillMidway([&](auto kill) {
    PackageFormat::unpack(package, received(), secret_,
                          [&](const std::string&, std::int64_t consumed) {
                            // The header report of 321 is too small; the report after the first
                            // body record, 1048913, is the one that kills.
                            if (consumed > static_cast<std::int64_t>(kMiB)) kill();
                          });
  });
  const auto stagingIn = [](const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& name : testing::entryNames(folder))
      if (name.starts_with(".tindrel-")) names.push_back(name);
    return names;
  };
  ASSERT_EQ(stagingIn(work()).size(), 1u) << "the killed write left no staging folder";
  // Finished restores keep their ".tindrel-" folders: two of the three belong to them and one to
  // the killed restore.
  ASSERT_EQ(stagingIn(received()).size(), 3u) << "the killed restore left no staging folder";

  // Look-alikes that are not abandoned staging, each of which must stay as it is.
  const std::string uuid = newUuidText();
  const auto makeFolderWith = [](const fs::path& folder, const char* name) {
    fs::create_directories(folder);
    testing::writeFile(folder / name, testing::patternBytes(5));
  };
  std::string lower = uuid;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  // Differs from a staging name only in the case of its letters.
  makeFolderWith(work() / (".tindrel-" + lower), "package");
  makeFolderWith(work() / (".tindrel-" + uuid + "x"), "package");
  // The name fits, but the content is not what a write leaves, so the folder must stay.
  makeFolderWith(work() / (".tindrel-" + newUuidText()), "notes.txt");
  // A file called "package" belongs to staging in work(); in received() it must not mark a folder
  // as abandoned.
  makeFolderWith(received() / (".tindrel-" + newUuidText()), "package");
  makeFolderWith(dir_ / "elsewhere", "package");
  // Looks right in name and content but is a link, and following it would delete files outside
  // work().
  fs::create_directory_symlink(dir_ / "elsewhere", work() / (".tindrel-" + newUuidText()));
  const fs::path unfinishedElsewhere = dir_ / "elsewhere-unfinished";
  fs::create_directories(unfinishedElsewhere);
  // Marked as unfinished, like the file of a killed restore, so only the links that lead to it can
  // keep it from being removed.
  createEmptyFile(unfinishedElsewhere / ".receiving", FileCompletion::unfinished);
  fs::create_directory_symlink(unfinishedElsewhere, received() / (".tindrel-" + newUuidText()));
  // Here the folder is real and the file inside is the link, so the check of the file must not
  // follow links either.
  const fs::path linkedFolder = received() / (".tindrel-" + newUuidText());
  fs::create_directories(linkedFolder);
  fs::create_symlink(unfinishedElsewhere / ".receiving", linkedFolder / ".receiving");
  // Counted after the look-alikes are in place, so "one fewer" below means that the killed write's
  // or restore's folder went and nothing else.
  const auto workBefore = testing::entryNames(work()).size();
  const auto receivedBefore = testing::entryNames(received()).size();

  removeAbandonedStaging(work(), received());

  EXPECT_EQ(testing::entryNames(work()).size(), workBefore - 1);
  EXPECT_EQ(testing::entryNames(received()).size(), receivedBefore - 1);
  EXPECT_EQ(testing::readFile(finished), testing::readFile(file));
  // This finished file bears the staging name, so the name alone must not decide what is
  // abandoned.
  EXPECT_EQ(testing::readFile(finishedNamedLikeStaging), testing::patternBytes(3));
  EXPECT_TRUE(fs::exists(dir_ / "elsewhere" / "package"));
  EXPECT_TRUE(fs::exists(unfinishedElsewhere / ".receiving"));
  EXPECT_TRUE(fs::is_symlink(linkedFolder / ".receiving"));
  EXPECT_EQ(testing::entryNames(outgoing()), std::vector<std::string>{package.filename()});

  // Empty staging folders go too; a second pass finds nothing more to remove.
  fs::create_directory(work() / (".tindrel-" + newUuidText()));
  fs::create_directory(received() / (".tindrel-" + newUuidText()));
  removeAbandonedStaging(work(), received());
  // The same counts as after the first pass: the two new empty folders are gone and the
  // look-alikes are still there.
  EXPECT_EQ(testing::entryNames(work()).size(), workBefore - 1);
  EXPECT_EQ(testing::entryNames(received()).size(), receivedBefore - 1);
  // Folders that do not exist must be accepted without an exception.
  removeAbandonedStaging(dir_ / "missing", dir_ / "missing-too");
}

TEST_F(PackageFormatTest, TheFittingSecretIsFoundFromTheHeaderAlone) {
  const fs::path package = seal(source("fits.bin", Bytes(3 * kMiB + 5, 7))).package;
  const platform::Key256 other = platform::randomKey256();
  // The fitting secret stands second, so an answer of 1 shows that the position is returned and
  // that a secret that does not fit is passed over.
  const std::vector<platform::Key256> secrets{other, secret_, platform::randomKey256()};
  EXPECT_EQ(PackageFormat::fittingSecret(package, secrets), 1u);
  EXPECT_EQ(PackageFormat::fittingSecret(package, std::vector{other}), std::nullopt);
  EXPECT_EQ(PackageFormat::fittingSecret(package, {}), std::nullopt);

  // Only the head and the header record are read: a body altered or cut off further on is
  // for the reader to refuse.
  Bytes bytes = testing::readFile(package);
  // Keeps exactly the head and the sealed header, which is enough to find the secret; with one
  // byte fewer, as tried next, the record is cut and no secret fits.
  bytes.resize(package::kHeadSize + package::kHeaderPlaintextSize + package::kTagSize);
  EXPECT_EQ(PackageFormat::fittingSecret(packageFile(bytes), secrets), 1u);
  bytes.pop_back();
  EXPECT_EQ(PackageFormat::fittingSecret(packageFile(bytes), secrets), std::nullopt);
  // Reads the package afresh, so the altered magic is the only difference from a good one.
  bytes = testing::readFile(package);
  bytes[0] ^= 0x01;
  EXPECT_EQ(PackageFormat::fittingSecret(packageFile(bytes), secrets), std::nullopt);
  // A path that cannot be read as a package gives no secret rather than an exception, and the same
  // goes for a folder.
  EXPECT_EQ(PackageFormat::fittingSecret(dir_ / "missing.tindrel", secrets), std::nullopt);
  EXPECT_EQ(PackageFormat::fittingSecret(dir_.path(), secrets), std::nullopt);
}

TEST(EstimatedPackageSize, MatchesTheWriterAndSaturates) {
  // An empty file costs 40 + 281 + 24 = 345 bytes, and each started MiB adds 16 more: 1048577
  // bytes need two body records, so 345 + 1048577 + 32 = 1048954. Near INT64_MAX the sum would
  // overflow, so the result stays at INT64_MAX.
  const struct {
    std::int64_t plain;
    std::int64_t package;
  } cases[] = {
      {0, 345},
      {1, 362},
      {1'048'576, 1'048'937},
      {1'048'577, 1'048'954},
      {INT64_MAX - 400, INT64_MAX},
      {INT64_MAX, INT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(estimatedPackageSize(c.plain), c.package) << c.plain;
}

}  // namespace
}  // namespace tindrel::formats
