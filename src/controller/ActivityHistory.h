#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "controller/MacTransferRecord.h"
#include "platform/Clock.h"

namespace tindrel::controller {

// The activity history file "history.json": read once at start, rewritten whole and atomically
// after every new entry.
//
// A file that exists but cannot be read back is never overwritten: before the first write it is
// moved aside as "history.json.unreadable-<UTC time>", so a damaged or foreign file costs the
// user nothing and can still be looked at.
//
// Writes may run on a worker: a history that names half a million received files takes a second
// to encode and write, and is handed to the file a block at a time, never whole as text. Each
// list is given its place in the order of writes on the GUI thread (`nextWrite`), and a write
// that comes after a newer one is skipped, so the file always ends up holding the newest list,
// however the workers are scheduled. Every place numbered must be written: `settle` waits for
// the newest one.
//
// The worker pools outlive the model and are never waited for at exit, so the quit settles the
// history first (the model registers it with the quit's QuitDeadline): a quit right after an
// entry showed would otherwise end the process in the middle of its write, and the file would
// keep the older list.
class ActivityHistory {
 public:
  static constexpr int kLimit = 100;
  static constexpr char kFileName[] = "history.json";
  // How long a model that was given no quit deadline waits for its last write when it closes;
  // the application's quit waits QuitDeadline::kLimit, the same.
  static constexpr std::chrono::seconds kSettleLimit{5};

  // How the newest list numbered so far fared.
  enum class Settled { written, failed, unfinished };

  ActivityHistory(std::filesystem::path file, const platform::Clock& clock);
  ~ActivityHistory();
  ActivityHistory(const ActivityHistory&) = delete;
  ActivityHistory& operator=(const ActivityHistory&) = delete;

  const std::filesystem::path& file() const { return file_; }

  // The entries in file order, none when the file is missing or unreadable. Never fails. Reads
  // a block at a time, whatever the file's size: what the writer wrote is read back whole.
  QList<MacTransferRecord> read();

  // Writes `records` (already trimmed by the caller), creating the folder; false when the folder,
  // the move aside or the write failed.
  bool write(const QList<MacTransferRecord>& records);
  // The place of the list published now in the order of writes.
  std::uint64_t nextWrite() { return ++writesNumbered_; }
  // As write, from any thread, for the list numbered `place`. When a newer list was written
  // first, this one is not written, and counts as saved only when the list on disk is newer and
  // holds this list's newest entry: a newer write that failed saves nothing of this one.
  bool write(const QList<MacTransferRecord>& records, std::uint64_t place);

  // Waits until the newest list numbered so far is written or has failed; on the GUI thread,
  // where lists are numbered. It never waits on the lock held over a write, so a write that hangs
  // on the disk holds the caller no longer than `limit`; and every wait for the same list ends
  // by the time the first one was given, so a second wait adds nothing to the first.
  Settled settle(std::chrono::milliseconds limit);
  // As settle; an outcome other than written is logged, once for each list: `when` says at what
  // moment ("when the model closed").
  Settled settleAndReport(std::chrono::milliseconds limit, const std::string& when);

  // Where the unreadable file went, once it was moved.
  const std::optional<std::filesystem::path>& setAside() const { return setAside_; }

 private:
  bool moveAside();
  bool writeInOrder(const QList<MacTransferRecord>& records, std::uint64_t place);
  void settled(std::uint64_t place, bool ok);

  std::filesystem::path file_;
  const platform::Clock& clock_;
  // Changed on the GUI thread only; read by settle, which exit() may run on another.
  std::atomic<std::uint64_t> writesNumbered_ = 0;
  // Held over each read and write; guards what follows.
  std::mutex mutex_;
  // The newest place whose write was begun, and the place and entries of the list on disk.
  std::uint64_t written_ = 0;
  std::uint64_t onDisk_ = 0;
  QSet<QUuid> onDiskEntries_;
  bool unreadable_ = false;
  std::optional<std::filesystem::path> setAside_;
  // The newest place whose write has ended, and how; guarded by their own lock, never held
  // over a write.
  std::mutex settledMutex_;
  std::condition_variable settledChanged_;
  std::uint64_t settledPlace_ = 0;
  bool settledOk_ = true;
  // The newest place a settle waited for, when that wait ends, and the newest place whose
  // outcome was logged.
  std::uint64_t waitedFor_ = 0;
  std::chrono::steady_clock::time_point waitEnds_;
  std::uint64_t reported_ = 0;
};

// The new list after adding `record`: it first, then `records`, at most kLimit.
QList<MacTransferRecord> prependRecord(const QList<MacTransferRecord>& records,
                                       MacTransferRecord record);

}  // namespace tindrel::controller
