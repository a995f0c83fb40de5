/*
 * Writes a file as a sealed package and restores one from it, record by record, so a large file
 * never has to fit in memory. A package is a head (magic bytes, then random ones), a header record
 * with size and name, body records of at most kChunkSize plaintext bytes, and a final record
 * repeating the size. Writing and restoring both work in a staging folder with a fresh name, whose
 * guard removes it when a step throws. Writing ends by moving the package out to its destination,
 * while a restore hands its caller the file still inside the staging folder. What a crash leaves
 * behind is recognised by folder name, content and file mode, and removed by a later cleanup.
 */
#include "formats/PackageFormat.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "formats/BigEndian.h"
#include "formats/Cancellation.h"
#include "formats/DurableFiles.h"
#include "formats/FileUtilities.h"
#include "formats/PackageRecords.h"
#include "formats/PortableFileName.h"
#include "formats/RecordPipeline.h"
#include "formats/TransferError.h"
#include "formats/Unicode.h"
#include "formats/Uuid.h"
#include "platform/crypto/SecureRandom.h"

namespace tindrel::formats {
namespace {

using package::RecordKind;
namespace fs = std::filesystem;

// Removes a staging folder when a step fails; a finished step dismisses it.
class StagingFolder {
 public:
  // Takes the path before the folder exists, so a creation that fails halfway is cleaned up too;
  // removing a missing folder does nothing.
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  ~StagingFolder() {
    if (!kept_) removeItemQuietly(path_);
  }
  // A copy would remove the same folder a second time, perhaps while the other still uses it.
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  const fs::path& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  bool kept_ = false;
};

fs::path newStagingPath(const fs::path& parent) {
  return parent / (std::string(package::kStagingFolderPrefix) + newUuidText());
}

std::string newPackageName() {
  return std::string(package::kPackageNamePrefix) + newUuidHex() + std::string(package::kExtension);
}

// Size, name length and name at fixed places, so the record is equally long for every name. The
// name must fit in what the first two fields leave of the array; the copy does not check it.
std::array<std::uint8_t, package::kHeaderPlaintextSize> headerPlaintext(std::int64_t size,
                                                                        std::string_view name) {
  // Zeroed first, so the bytes after a short name are zeros and not leftovers of the stack.
  std::array<std::uint8_t, package::kHeaderPlaintextSize> header{};
  auto out = std::span(header);
  storeBigEndian(static_cast<std::uint64_t>(size), out.first(package::kSizeFieldSize));
  storeBigEndian(name.size(), out.subspan(package::kSizeFieldSize, package::kNameLengthFieldSize));
  std::copy(name.begin(), name.end(),
            out.begin() + package::kSizeFieldSize + package::kNameLengthFieldSize);
  return header;
}

std::array<std::uint8_t, package::kFinalPlaintextSize> finalPlaintext(std::int64_t size) {
  std::array<std::uint8_t, package::kFinalPlaintextSize> final{};
  storeBigEndian(static_cast<std::uint64_t>(size), final);
  return final;
}

// True when the input still has a byte to give.
bool hasMoreBytes(platform::FileHandle& handle) {
  std::uint8_t extra;
  return handle.readSome(platform::MutableByteView(&extra, 1)) != 0;
}
bool hasMoreBytes(ByteSource& input) {
  std::uint8_t extra;
  return input.readSome(platform::MutableByteView(&extra, 1)) != 0;
}

struct CarriedHeader {
  std::int64_t size;
  std::string name;
};

// Takes apart the plaintext headerPlaintext makes. Bytes after the name are ignored.
CarriedHeader parseHeader(platform::ByteView header) {
  const auto size =
      static_cast<std::int64_t>(bigEndianValue(header.first(package::kSizeFieldSize)));
  const auto nameLength = static_cast<std::size_t>(
      bigEndianValue(header.subspan(package::kSizeFieldSize, package::kNameLengthFieldSize)));
  // A 64-bit size above the signed maximum turns negative in the cast and is refused here. The
  // length is checked before it is used to cut the name out of the header.
  if (size < 0 || nameLength == 0 || nameLength > package::kNameFieldSize) {
    throw TransferError::invalidPackage();
  }
  const auto nameBytes =
      header.subspan(package::kSizeFieldSize + package::kNameLengthFieldSize, nameLength);
  std::string name(nameBytes.begin(), nameBytes.end());
  if (!decodeUtf8(name)) throw TransferError::invalidPackage();
  return {size, std::move(name)};
}

bool isUppercaseHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// ".tindrel-" and a UUID in its text form, exactly as newStagingPath makes it.
bool isStagingName(std::string_view name) {
  if (!name.starts_with(package::kStagingFolderPrefix)) return false;
  const std::string_view uuid = name.substr(package::kStagingFolderPrefix.size());
  // 32 hex digits and 4 hyphens, in groups of 8, 4, 4, 4 and 12: the hyphens fall at 8, 8+1+4 =
  // 13, 18 and 23.
  if (uuid.size() != 36) return false;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? uuid[i] != '-' : !isUppercaseHex(uuid[i])) return false;
  }
  return true;
}

// The entries of an open folder, without "." and "..". Closes `fd`.
std::vector<std::string> entriesOf(int fd) {
  std::vector<std::string> names;
  // On success the stream owns `fd` and closedir closes it; on failure `fd` is still ours to
  // close. Callers that need the folder afterwards therefore duplicate the descriptor first.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// A link in the last place of `name` is refused rather than followed, so the cleanup does not
// wander into a folder that merely has a staging name pointing at it.
int openFolderAt(int parent, const char* name) {
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
}

// Removes the staging folder `name` inside `parent` when it is empty or holds only `stagedName`
// as a regular file (one still unreadable to its owner, when `unfinishedOnly`).
void removeIfAbandoned(int parent, const std::string& name, std::string_view stagedName,
                       bool unfinishedOnly) {
  const int folder = openFolderAt(parent, name.c_str());
  if (folder < 0) return;
  const platform::FileHandle folderHandle(::dup(folder));
  const std::vector<std::string> entries = entriesOf(folder);
  // Two entries can be a restore whose move by hard link stopped before its unlink, so one of them
  // may be a complete file; such a folder stays.
  if (!folderHandle.isOpen() || entries.size() > 1) return;
  if (entries.size() == 1) {
    if (entries.front() != stagedName) return;
    struct stat info;
    // An unfinished restore has mode 0200, and 0200 & 0400 is 0, so it goes. Once markFinished
    // made it 0600 the read bit is set and the file stays, even under the staging name.
    if (::fstatat(folderHandle.fd(), entries.front().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || (unfinishedOnly && (info.st_mode & S_IRUSR) != 0)) {
      return;
    }
    // The folder itself is removed without its contents, which fails unless it is empty, so a file
    // that appears meanwhile keeps it.
    if (::unlinkat(folderHandle.fd(), entries.front().c_str(), 0) != 0) return;
  }
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

void removeAbandonedIn(const fs::path& folder, std::string_view stagedName, bool unfinishedOnly) {
  const int fd = openFolderAt(AT_FDCWD, folder.c_str());
  if (fd < 0) return;
  const platform::FileHandle parent(::dup(fd));
  const std::vector<std::string> entries = entriesOf(fd);
  if (!parent.isOpen()) return;
  // The names were collected before the first removal, so deleting folders does not disturb the
  // listing.
  for (const std::string& name : entries) {
    if (isStagingName(name)) removeIfAbandoned(parent.fd(), name, stagedName, unfinishedOnly);
  }
}

}  // namespace

// To be called before a write or restore starts in these folders: the staging folder of a running
// one looks just like an abandoned one and would be removed under it.
void removeAbandonedStaging(const fs::path& workFolder,
                            const fs::path& destinationFolder) noexcept {
  try {
    // Any staged package counts as abandoned, readable or not, since a completed one has been
    // moved out. In the destination folder a readable file may be a finished restore, so only
    // unfinished ones go.
    removeAbandonedIn(workFolder, package::kWriterStagingName, false);
    removeAbandonedIn(destinationFolder, package::kReaderStagingName, true);
  } catch (...) {
    // Only allocation can throw here; what stays is retried at the next start.
  }
}

// `stamp` is the source as the caller saw it earlier: its size fixes how much is read, and the
// source must still match it at the end. Progress counts plaintext bytes written to the package.
// The final move is a rename or a hard link, so both folders must lie on the same file system, or
// it throws.
fs::path PackageFormat::write(const fs::path& source, const FileStamp& stamp,
                              const fs::path& destinationFolder, const fs::path& workFolder,
                              const platform::Key256& secret, const WriteProgress& progress,
                              std::stop_token stop) {
  const std::string name = portableFileName(source.filename().string());

  PackageRecords::Head head{};
  std::copy(package::kMagic.begin(), package::kMagic.end(), head.begin());
  // Everything after the magic is random, so two packages of the same file under the same secret
  // start from different heads.
  platform::fillRandom(std::span(head).subspan(package::kMagic.size()));
  PackageRecords records(secret, head);

  StagingFolder staging(newStagingPath(workFolder));
  createPrivateDirectory(staging.path());

  const fs::path stagedPackage = staging.path() / package::kWriterStagingName;
  createEmptyFile(stagedPackage);
  platform::FileHandle input = openFileHandle(source, FileAccess::reading);
  platform::FileHandle output = openFileHandleForWriting(stagedPackage);

  output.writeAll(head);
  output.writeAll(records.seal(RecordKind::header, headerPlaintext(stamp.size, name)));

  // Records are sealed on a few threads while this one reads the source and writes the
  // package in order; the buffers of the records in flight are all the memory it takes.
  const std::int64_t bodyRecords =
      stamp.size / package::kChunkSize + (stamp.size % package::kChunkSize != 0);
  // The count rounds up without adding to the size first, which could overflow. An empty source
  // gives 0 body records, and the final record follows the header directly.
  RecordPipeline pipeline(records, RecordPipeline::Direction::seal, bodyRecords);
  std::int64_t sealed = 0;
  const auto writeOldest = [&] {
    const platform::ByteView record = pipeline.oldest();
    output.writeAll(record);
    sealed += static_cast<std::int64_t>(record.size() - package::kTagSize);
    // Only after the record is written and counted, because `record` is a view of the buffer given
    // back here.
    pipeline.release();
    if (progress) progress(sealed);
  };
  std::int64_t remaining = stamp.size;
  while (remaining > 0) {
    throwIfCancelled(stop);
    if (pipeline.full()) writeOldest();
    const auto length =
        static_cast<std::size_t>(std::min<std::int64_t>(remaining, package::kChunkSize));
    // Only the first `length` bytes come from the source. A source that has become shorter than
    // its stamp ends here with TransferError::incomplete.
    readExactlyInto(input, pipeline.next(length).first(length));
    pipeline.submit(RecordKind::body);
    remaining -= static_cast<std::int64_t>(length);
  }
  while (!pipeline.empty()) writeOldest();

  // The extra byte shows a source that grew; the second stamp shows one rewritten at the same size
  // or replaced under its name. Both are checked before the final record, without which unpack
  // accepts no package.
  if (hasMoreBytes(input) || FileStamp::of(fs::path(source.native())) != stamp) {
    throw TransferError::message(TransferError::kSourceChanged);
  }
  output.writeAll(records.seal(RecordKind::final, finalPlaintext(stamp.size)));
  giveDefaultPermissions(output);
  output.close();
  input.close();
  throwIfCancelled(stop);

  // Made only now, so a write that fails or is cancelled earlier leaves no new destination folder.
  createPrivateDirectory(destinationFolder);
  const fs::path destination = destinationFolder / newPackageName();
  moveItemWithoutReplacing(stagedPackage, destination);
  return destination;  // the staging folder, now empty, goes with `staging`
}

fs::path PackageFormat::unpack(const fs::path& packageFile, const fs::path& destinationFolder,
                               const platform::Key256& secret, const ReadProgress& progress,
                               std::stop_token stop) {
  platform::FileHandle handle = openFileHandle(packageFile, FileAccess::reading);
  FileByteSource input(handle);
  return unpack(input, destinationFolder, secret, progress, std::move(stop));
}

// Reads `input` strictly forward, so it may still be arriving. The returned file lies in its
// staging folder under `destinationFolder`; both belong to the caller from then on, and nothing
// here has flushed them to disk.
fs::path PackageFormat::unpack(ByteSource& input, const fs::path& destinationFolder,
                               const platform::Key256& secret, const ReadProgress& progress,
                               std::stop_token stop) {
  PackageRecords::Head head{};
  readExactlyInto(input, head);
  if (!std::equal(package::kMagic.begin(), package::kMagic.end(), head.begin())) {
    throw TransferError::unsupportedPackage();
  }
  PackageRecords records(secret, head);
  const CarriedHeader header =
      parseHeader(records.open(RecordKind::header, input, package::kHeaderPlaintextSize));
  // The result is dropped: the call matters only for a name it throws on. It comes before anything
  // is created, as the carried name later becomes part of a path.
  portableFileName(header.name);

  std::int64_t consumed = package::kConsumedAfterHeader;
  if (progress) progress(header.name, consumed);

  StagingFolder staging(newStagingPath(destinationFolder));
  createPrivateDirectory(staging.path());
  const fs::path receiving = staging.path() / package::kReaderStagingName;
  // Unreadable until it is complete: after a crash this tells an unfinished restore apart from
  // a finished one whose carried name is the staging name.
  createEmptyFile(receiving, FileCompletion::unfinished);
  platform::FileHandle output = openFileHandleForWriting(receiving);

  // Records are opened on a few threads while this one reads and writes in order; only a
  // record that authenticated is written, so nothing unverified ever reaches the file.
  const std::int64_t bodyRecords =
      header.size / package::kChunkSize + (header.size % package::kChunkSize != 0);
  RecordPipeline pipeline(records, RecordPipeline::Direction::open, bodyRecords);
  // A large restore is written back as it goes, so the flush that makes it durable afterwards
  // finds the disk mostly done instead of starting on all of it then.
  std::int64_t written = 0;
  // Where the part not yet started begins. With 9 MiB written and this at 0, the range from 0 to 9
  // MiB is started and this becomes 9 MiB, so ranges neither overlap nor leave gaps. A last part
  // below 8 MiB is left to the later flush.
  std::int64_t writtenBack = 0;
  const auto writeOldest = [&] {
    const platform::ByteView plaintext = pipeline.oldest();
    output.writeAll(plaintext);
    written += static_cast<std::int64_t>(plaintext.size());
    if (written - writtenBack >= kWriteBackStep) {
      startWriteBack(output.fd(), writtenBack, written - writtenBack);
      writtenBack = written;
    }
    consumed += static_cast<std::int64_t>(plaintext.size() + package::kTagSize);
    pipeline.release();
    if (progress) progress(header.name, consumed);
  };
  std::int64_t remaining = header.size;
  while (remaining > 0) {
    throwIfCancelled(stop);
    if (pipeline.full()) writeOldest();
    const auto length =
        static_cast<std::size_t>(std::min<std::int64_t>(remaining, package::kChunkSize));
    // A package still arriving may pause for long; the records read so far are written, or
    // refused, before that wait rather than after it.
    if (!input.holdsAtLeast(length + package::kTagSize)) {
      while (!pipeline.empty()) writeOldest();
    }
    try {
      readExactlyInto(input, pipeline.next(length));
    } catch (...) {
      // A package altered before the point where it ends early reports the alteration.
      pipeline.throwEarlierFailure();
      // No earlier record had failed, so the read error itself goes on to the caller.
      throw;
    }
    pipeline.submit(RecordKind::body);
    remaining -= static_cast<std::int64_t>(length);
  }
  while (!pipeline.empty()) writeOldest();

  // Read straight from the input, which stands right behind the last body record once the loop has
  // taken them all.
  const auto final = records.open(RecordKind::final, input, package::kFinalPlaintextSize);
  // The sealed size must agree with the header's, and nothing may follow the final record.
  if (static_cast<std::int64_t>(bigEndianValue(final)) != header.size || hasMoreBytes(input)) {
    throw TransferError::invalidPackage();
  }
  consumed += static_cast<std::int64_t>(package::kFinalPlaintextSize + package::kTagSize);
  if (progress) progress(header.name, consumed);

  // Needed although permissions are set again next: giveDefaultPermissions changes nothing when
  // the umask cannot be read, and the file would stay unreadable to its owner.
  markFinished(output);
  giveDefaultPermissions(output);
  output.close();
  throwIfCancelled(stop);

  fs::path restored = receiving;
  // A file already carrying its final name is not moved, since a move onto itself would fail on
  // the existing name.
  if (header.name != package::kReaderStagingName) {
    restored = staging.path() / header.name;
    moveItemWithoutReplacing(receiving, restored);
  }
  // Last, after every step that can throw, so a failure or cancellation before it still removes
  // the folder.
  staging.keep();
  return restored;
}

namespace {

// Bytes already read, handed to the record reader as if they came from the package.
class HeldBytes final : public ByteSource {
 public:
  // Keeps only a view: the bytes must outlive this object.
  explicit HeldBytes(platform::ByteView bytes) : bytes_(bytes) {}
  std::size_t readSome(platform::MutableByteView out) override {
    // Once all bytes are handed out this is 0, which readers take as the end of the input.
    const std::size_t length = std::min(out.size(), bytes_.size() - position_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), length, out.begin());
    position_ += length;
    return length;
  }

 private:
  platform::ByteView bytes_;
  std::size_t position_ = 0;
};

}  // namespace

// The index of the first secret that opens the header record. An unreadable, too short or foreign
// file gives nothing, just as when no secret fits. The body is not looked at, so a fitting secret
// does not mean an intact package.
std::optional<std::size_t> PackageFormat::fittingSecret(const fs::path& packageFile,
                                                        std::span<const platform::Key256> secrets) {
  PackageRecords::Head head{};
  platform::Bytes sealedHeader(package::kHeaderPlaintextSize + package::kTagSize);
  try {
    platform::FileHandle handle = openFileHandle(packageFile, FileAccess::reading);
    FileByteSource input(handle);
    readExactlyInto(input, head);
    readExactlyInto(input, sealedHeader);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!std::equal(package::kMagic.begin(), package::kMagic.end(), head.begin()))
    return std::nullopt;
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    PackageRecords records(secrets[i], head);
    // A new reader for each secret, as the previous attempt used up its bytes; the file itself is
    // read only once.
    HeldBytes input(sealedHeader);
    try {
      records.open(RecordKind::header, input, package::kHeaderPlaintextSize);
      return i;
    } catch (const TransferError&) {
    }
  }
  return std::nullopt;
}

// A negative size counts as 0, and a result too large for the type becomes its maximum.
std::int64_t estimatedPackageSize(std::int64_t plainSize) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t size = std::max<std::int64_t>(plainSize, 0);
  // A started chunk counts as a whole one: kChunkSize + 1 bytes give 1 + 1 = 2 chunks and so two
  // tags.
  const std::int64_t chunks = size / package::kChunkSize + (size % package::kChunkSize != 0);
  const std::int64_t overhead =
      package::kFixedOverhead + static_cast<std::int64_t>(package::kTagSize) * chunks;
  // Compared by subtraction, because the sum itself could overflow before it was checked.
  return size > kMax - overhead ? kMax : size + overhead;
}

}  // namespace tindrel::formats
