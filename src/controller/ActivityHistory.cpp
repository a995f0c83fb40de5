/*
 * Keeps the transfer history in one file and lets writes arrive out of order without an older list
 * replacing a newer one. Each write carries a number; one mutex covers the file work, and a second
 * covers the outcome that settle() waits for, so waiting does not hold up the writing. A read that
 * fails marks the file, and the next write then moves it aside before saving.
 */
#include "controller/ActivityHistory.h"

#include <QDateTime>
#include <QDir>
#include <QSaveFile>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "platform/Log.h"

namespace tindrel::controller {

namespace {

namespace fs = std::filesystem;

void logHistory(const std::string& message) {
  platform::log(platform::LogCategory::controller, platform::LogLevel::warning, message);
}

// A unique_ptr skips its deleter when it holds null, so a failed open never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

ActivityHistory::ActivityHistory(std::filesystem::path file, const platform::Clock& clock)
    : file_(std::move(file)), clock_(clock) {}

ActivityHistory::~ActivityHistory() = default;

// A missing file and an unreadable one both give an empty list; only the unreadable_ flag tells
// them apart for the next write.
QList<MacTransferRecord> ActivityHistory::read() {
  std::lock_guard lock(mutex_);
  std::error_code error;
  // The link itself is examined, not its target, so a dangling link still counts as a file that is
  // there.
  const bool exists = fs::exists(fs::symlink_status(file_, error));
  if (error || !exists) return {};
  // From here on the file is there: whatever stops us from reading it must not let the next
  // write replace it.
  unreadable_ = true;
  const std::unique_ptr<std::FILE, FileCloser> in(std::fopen(file_.c_str(), "rbe"));
  if (!in) {
    logHistory("history: the file cannot be opened");
    return {};
  }
  try {
    QList<MacTransferRecord> records = decodeRecords(in.get());
    unreadable_ = false;
    return records;
  } catch (const RecordReadError&) {
    logHistory("history: the file cannot be read");
    return {};
  } catch (const RecordDecodingError& failure) {
    logHistory(std::string("history: the file cannot be decoded: ") + failure.what());
    return {};
  } catch (const std::bad_alloc&) {
    logHistory("history: the file is too large to hold");
    return {};
  }
}

// Called with mutex_ held. The stamp has whole seconds, so two moves within one second want the
// same name; the first gets no suffix, the next "-2", and so on up to "-999".
bool ActivityHistory::moveAside() {
  const auto sinceEpoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch());
  const QString stamp = QDateTime::fromMSecsSinceEpoch(sinceEpoch.count(), Qt::UTC)
                            .toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
  const std::string base = file_.filename().string() + ".unreadable-" + stamp.toStdString();
  std::error_code error;
  for (int attempt = 1; attempt < 1000; ++attempt) {
    const fs::path target =
        file_.parent_path() / (attempt == 1 ? base : base + "-" + std::to_string(attempt));
    // A rename would replace an existing file of that name, so taken names are passed over.
    if (fs::exists(fs::symlink_status(target, error))) continue;
    fs::rename(file_, target, error);
    if (error) {
      // Gone meanwhile is as good as moved: there is nothing left to lose.
      if (!fs::exists(fs::symlink_status(file_))) return true;
      logHistory("history: the unreadable file cannot be moved aside: " + error.message());
      return false;
    }
    setAside_ = target;
    return true;
  }
  logHistory("history: no free name to move the unreadable file to");
  return false;
}

bool ActivityHistory::write(const QList<MacTransferRecord>& records) {
  return write(records, nextWrite());
}

// The outcome is recorded even when the write throws; otherwise settle() would wait out its whole
// limit for a write that has already ended.
bool ActivityHistory::write(const QList<MacTransferRecord>& records, std::uint64_t place) {
  bool ok = false;
  try {
    ok = writeInOrder(records, place);
  } catch (...) {
    settled(place, false);
    throw;
  }
  settled(place, ok);
  return ok;
}

void ActivityHistory::settled(std::uint64_t place, bool ok) {
  {
    std::lock_guard lock(settledMutex_);
    // A skipped write ends after the newer one that passed it; that one's outcome stands.
    if (place < settledPlace_) return;
    settledPlace_ = place;
    settledOk_ = ok;
  }
  settledChanged_.notify_all();
}

// Waits for the newest write numbered so far. Calls waiting for the same write share one deadline,
// so repeated calls do not add up their limits.
ActivityHistory::Settled ActivityHistory::settle(std::chrono::milliseconds limit) {
  const std::uint64_t newest = writesNumbered_;
  std::unique_lock lock(settledMutex_);
  const auto now = std::chrono::steady_clock::now();
  auto ends = now + limit;
  // With limits of 2000 ms at time 0 and 1000 ms at time 1500, the second call ends at 2000, not
  // 2500.
  if (newest > waitedFor_) {
    waitedFor_ = newest;
    waitEnds_ = ends;
  } else {
    ends = std::min(ends, waitEnds_);
  }
  // The condition is tested before any waiting, so a settled write is reported even when the
  // shared deadline has passed.
  if (!settledChanged_.wait_until(lock, ends, [&] { return settledPlace_ >= newest; }))
    return Settled::unfinished;
  return settledOk_ ? Settled::written : Settled::failed;
}

ActivityHistory::Settled ActivityHistory::settleAndReport(std::chrono::milliseconds limit,
                                                          const std::string& when) {
  const Settled outcome = settle(limit);
  if (outcome == Settled::written) return outcome;
  const std::uint64_t newest = writesNumbered_;
  {
    std::lock_guard lock(settledMutex_);
    // One write is logged at most once, however often it is asked about; the outcome is still
    // returned.
    if (reported_ >= newest) return outcome;
    reported_ = newest;
  }
  if (outcome == Settled::failed) {
    logHistory("history: the newest entries could not be saved " + when);
  } else {
    logHistory("history: the newest entries were still being saved " + when + " after " +
               std::to_string(limit.count()) + " ms; they may be lost");
  }
  return outcome;
}

bool ActivityHistory::writeInOrder(const QList<MacTransferRecord>& records, std::uint64_t place) {
  std::lock_guard lock(mutex_);
  if (place < written_) {
    // A newer list was written first. It stands for this one only once it is on disk and
    // holds this one's newest entry; a check lets go of the files it opened on this answer.
    return onDisk_ > place && (records.isEmpty() || onDiskEntries_.contains(records.front().id));
  }
  // Claimed before anything can fail: if write 5 fails, a late write 4 is still turned away, and
  // gets false because onDisk_ never reached 5.
  written_ = place;
  const QString path = QString::fromStdString(file_.string());
  if (!QDir().mkpath(QString::fromStdString(file_.parent_path().string()))) {
    logHistory("history: the support folder cannot be created");
    return false;
  }
  if (unreadable_) {
    // This must come before the commit, which would replace the unreadable file. If the move
    // fails, the flag stays set and the next write tries again.
    if (!moveAside()) return false;
    unreadable_ = false;
  }
  // The data goes to a temporary file that takes the real name only on commit, so returning early
  // leaves the previous history intact.
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly)) {
    logHistory("history: the file cannot be opened for writing");
    return false;
  }
  const bool encoded = encodeRecords(records, [&out](std::string_view piece) {
    return out.write(piece.data(), qint64(piece.size())) == qint64(piece.size());
  });
  if (!encoded || !out.commit()) {
    logHistory("history: the file cannot be written");
    return false;
  }
  // Updated only after the commit, so the number and the ids describe what the file really holds
  // when an older write asks.
  onDisk_ = place;
  onDiskEntries_.clear();
  for (const MacTransferRecord& record : records) onDiskEntries_.insert(record.id);
  return true;
}

// Puts the new record first, the position writeInOrder() takes as the newest entry. A list already
// at kLimit loses its last record.
QList<MacTransferRecord> prependRecord(const QList<MacTransferRecord>& records,
                                       MacTransferRecord record) {
  QList<MacTransferRecord> result;
  result.reserve(ActivityHistory::kLimit);
  result.push_back(std::move(record));
  for (const MacTransferRecord& existing : records) {
    if (result.size() >= ActivityHistory::kLimit) break;
    result.push_back(existing);
  }
  return result;
}

}  // namespace tindrel::controller
