#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tindrel::formats {

// Starts writing the bytes [offset, offset + length) of a file being written back to the disk
// without waiting for them, so the disk works on a large file while the rest of it is still
// made, and a later flush finds most of it written. Only a head start: it never fails.
void startWriteBack(int fd, std::int64_t offset, std::int64_t length) noexcept;
// How much of a large file its writer writes before it starts the write-back of that part.
inline constexpr std::int64_t kWriteBackStep = std::int64_t{8} << 20;

// The folders whose entries name `files`, each once: every folder from each file's own up to
// `root`, and the folder holding `root`; for a file outside `root`, its own folder only.
std::vector<std::filesystem::path> foldersNaming(const std::vector<std::filesystem::path>& files,
                                                 const std::filesystem::path& root);

// The files one step wrote under a root folder, to be made durable, bytes and metadata, with the
// folder entries that name them (foldersNaming) before the step deletes their only other copy.
// What else waits to be written on the file system is waited for at most in a small, bounded
// amount, so someone else's large unwritten copy on the same disk costs a step nothing.
class DurableFiles {
 public:
  virtual ~DurableFiles() = default;
  // A file just written and in its place; the disk may start on it at once, while the step
  // goes on writing the next one.
  virtual void add(const std::filesystem::path& file) = 0;
  // Returns once every file added so far is durable with the folder entries naming it. Throws
  // FileWriteError for the first failure, also one met while the step was still adding files.
  virtual void wait() = 0;
};

// Makes a step's files durable under `root`; tests stand in their own to make it fail, watch
// when it waits and what it was given.
using DurableSync = std::function<std::unique_ptr<DurableFiles>(const std::filesystem::path& root)>;

// How many files the real DurableFiles flushes at once: many small files cost one flush of the
// disk's cache each, and flushes that overlap share their journal commits and cache flushes;
// few enough to keep the open files bounded however many files a step wrote.
inline constexpr std::size_t kDurableFilesAtOnce = 32;

// A flush per file costs one flush of the disk's cache each, where one sync of the whole file
// system costs one; but that sync also writes whatever anyone else left unwritten there. It is
// taken only for many files, and only while what waits to be written on the whole machine is
// at most what the step wrote and about as much more as the flushes it spares would cost
// (kUnrelatedBytesPerFile each, kUnrelatedBytesTolerated at most), so what it adds is bounded
// however busy the disk is.
inline constexpr std::size_t kManyDurableFiles = 64;
inline constexpr std::int64_t kUnrelatedBytesPerFile = std::int64_t{16} << 10;
inline constexpr std::int64_t kUnrelatedBytesTolerated = std::int64_t{256} << 20;
bool syncsWholeFileSystem(std::size_t files, std::int64_t writtenBytes,
                          std::optional<std::int64_t> unwrittenOnMachine);
// The bytes waiting to be written back, dirty or on their way, in the text of /proc/meminfo;
// nothing when the text does not say.
std::optional<std::int64_t> unwrittenBytes(std::string_view meminfo);

// The real one: at the wait, every added file and each folder naming one (foldersNaming) is
// flushed with fsync, up to `atOnce` at a time on threads of its own, or the whole file system
// is synced once where syncsWholeFileSystem says so. Nothing is flushed while files are still
// added: a flush then would commit the file system's journal once per file and hold up the
// step's next file each time, where flushes that wait together share their commits.
class ParallelDurableFiles final : public DurableFiles {
 public:
  // `never` flushes file by file whatever it costs (benchmarks compare the two ways).
  enum class WholeFileSystem { whenCheaper, never };
  explicit ParallelDurableFiles(std::filesystem::path root,
                                std::size_t atOnce = kDurableFilesAtOnce,
                                WholeFileSystem whole = WholeFileSystem::whenCheaper);

  void add(const std::filesystem::path& file) override;
  void wait() override;

 private:
  std::filesystem::path root_;
  std::size_t atOnce_;
  WholeFileSystem whole_;
  std::vector<std::filesystem::path> files_;
};

// The real DurableSync.
std::unique_ptr<DurableFiles> durableFilesUnder(const std::filesystem::path& root);

// Makes the entries of `folder` durable: what was created in it, moved into or out of it, or
// removed from it. Throws FileWriteError.
void makeEntriesDurable(const std::filesystem::path& folder);

// Makes `files` durable under `root` at once: adds each, then waits.
void makeDurable(const std::vector<std::filesystem::path>& files,
                 const std::filesystem::path& root);

}  // namespace tindrel::formats
