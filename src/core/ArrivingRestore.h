#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "formats/ByteSource.h"
#include "formats/PackageFormat.h"
#include "platform/Bytes.h"
#include "platform/FileHandle.h"

namespace tindrel::core {

// The partial file of a download, read while the download still appends to it. A read waits
// for bytes the download has confirmed (never for more of the file than that), ends where a
// complete download ended, and fails with formats::CancellationError once the download is
// abandoned.
class ArrivingPackage final : public formats::ByteSource {
 public:
  explicit ArrivingPackage(platform::FileHandle file) : file_(std::move(file)) {}

  // The file's first `length` bytes are written and confirmed.
  void arrived(std::int64_t length);
  // No more bytes come: the download is whole, or it failed and the reader must stop.
  void complete();
  void abandon();

  std::size_t readSome(platform::MutableByteView out) override;
  bool holdsAtLeast(std::size_t count) override;

 private:
  enum class State { arriving, complete, abandoned };

  platform::FileHandle file_;
  std::int64_t position_ = 0;  // the reader's alone
  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t available_ = 0;
  State state_ = State::arriving;
};

// Restores a relay download on a thread of its own while the download runs on the caller's,
// so verifying and writing the file overlap with the network instead of following it. The
// package is still read from the partial file, which stays the download's only state: a
// download stopped half-way resumes from it, and its restore starts again from its first byte.
// As with any restore, the file is moved to its name only after the final record verified.
//
// Use: downloadStop() for the download, appended() after each range it confirms, then either
// finish() once it is whole, or abandon() when it failed.
class ArrivingRestore {
 public:
  // `packageSize`: the length the download will reach, by which the reader's reports are
  // thinned out while they wait.
  ArrivingRestore(std::filesystem::path receivedFolder, const platform::Key256& secret,
                  std::int64_t packageSize, std::stop_token stop);
  // Abandons a restore still running and waits for its thread.
  ~ArrivingRestore();
  ArrivingRestore(const ArrivingRestore&) = delete;
  ArrivingRestore& operator=(const ArrivingRestore&) = delete;

  // Requested when the caller stops or when the restore failed: the rest of the package is
  // then not worth fetching.
  std::stop_token downloadStop() const { return downloadStop_.get_token(); }

  // The partial file holds its first `length` bytes; the first call starts the restore.
  void appended(const std::filesystem::path& partialFile, std::int64_t length);

  // The download is whole: waits for the restore, passing on this thread, in order, what it
  // reported while it read the package, and returns the restored file, or throws the restore's
  // failure.
  std::filesystem::path finish(const formats::PackageFormat::ReadProgress& progress);

  // The download failed: stops the restore, which leaves nothing behind, and returns its own
  // failure when it failed first (the download then stopped because of it), else null.
  std::exception_ptr abandon();

 private:
  void restore();

  using Report = std::pair<std::string, std::int64_t>;
  // Keeps one report per name and step of half a percent of the package, so what waits stays a
  // few hundred reports however long the package.
  void queueReport(Report report);

  std::filesystem::path receivedFolder_;
  platform::Key256 secret_;
  std::int64_t packageSize_;
  std::stop_token stop_;
  std::stop_source downloadStop_;
  std::stop_callback<std::function<void()>> forwardStop_;
  std::optional<ArrivingPackage> package_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Report> reports_;  // not yet passed on
  bool done_ = false;
  std::filesystem::path restored_;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace tindrel::core
