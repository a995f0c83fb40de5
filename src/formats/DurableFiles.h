#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tindrel::formats {

// The folders whose entries name `files`, each once: every folder from each file's own up to
// `root`, and the folder holding `root`; for a file outside `root`, its own folder only.
std::vector<std::filesystem::path> foldersNaming(const std::vector<std::filesystem::path>& files,
                                                 const std::filesystem::path& root);

// The files one step wrote under a root folder, to be made durable, bytes and metadata, with the
// folder entries that name them (foldersNaming) before the step deletes their only other copy.
// Nothing else written on the file system is waited for, so someone else's large unwritten copy
// on the same disk costs a step nothing.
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

// How many files the real DurableFiles waits for at once: many small files cost one flush of
// the disk's cache each, and waits that overlap share their journal commits; few enough to keep
// the open files bounded however many files a step wrote.
inline constexpr std::size_t kDurableFilesAtOnce = 32;

// The real one: each added file, and its own folder, is flushed on threads of its own while the
// step goes on; the folders above it, which later files change again, once at the wait.
class ParallelDurableFiles final : public DurableFiles {
 public:
  explicit ParallelDurableFiles(std::filesystem::path root,
                                std::size_t atOnce = kDurableFilesAtOnce);
  ~ParallelDurableFiles() override;
  ParallelDurableFiles(const ParallelDurableFiles&) = delete;
  ParallelDurableFiles& operator=(const ParallelDurableFiles&) = delete;

  void add(const std::filesystem::path& file) override;
  void wait() override;

 private:
  struct Item {
    std::filesystem::path path;
    bool folder = false;
  };

  void queue(Item item);
  // Takes and flushes queued items until none is left (or, with `untilClosed`, until closed).
  void work(bool untilClosed);

  std::filesystem::path root_;
  std::size_t atOnce_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  // Folders queued and not yet taken: a later file named in one needs no second flush of it.
  std::set<std::filesystem::path> pendingFolders_;
  // Folders above the files' own, flushed at the wait.
  std::set<std::filesystem::path> upper_;
  std::size_t busy_ = 0;
  bool closed_ = false;
  std::exception_ptr failure_;
  std::vector<std::jthread> threads_;
};

// The real DurableSync.
std::unique_ptr<DurableFiles> durableFilesUnder(const std::filesystem::path& root);

// Makes `files` durable under `root` at once: adds each, then waits.
void makeDurable(const std::vector<std::filesystem::path>& files,
                 const std::filesystem::path& root);

}  // namespace tindrel::formats
