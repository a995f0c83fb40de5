#include "controller/ActivityHistory.h"

#include <QDateTime>
#include <QDir>
#include <QSaveFile>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "platform/Log.h"

namespace tindrel::controller {

namespace {

namespace fs = std::filesystem;

// Far above any real history of 100 entries, and small enough to read at start.
constexpr std::uintmax_t kReadLimit = 64 * 1024 * 1024;

void logHistory(const std::string& message) {
  platform::log(platform::LogCategory::controller, platform::LogLevel::warning, message);
}

// The histories alive now. Never destroyed, so exit() finds them whatever else it has freed.
struct OpenHistories {
  std::mutex mutex;
  std::vector<ActivityHistory*> histories;
};

OpenHistories& openHistories() {
  static OpenHistories* const open = new OpenHistories;
  return *open;
}

void settleAtExit() {
  OpenHistories& open = openHistories();
  std::lock_guard lock(open.mutex);
  for (ActivityHistory* history : open.histories) {
    if (history->settle(ActivityHistory::kSettleLimit) != ActivityHistory::Settled::written)
      logHistory(
          "history: the newest entries may not be saved: the process ended without "
          "closing the model");
  }
}

}  // namespace

ActivityHistory::ActivityHistory(std::filesystem::path file, const platform::Clock& clock)
    : file_(std::move(file)), clock_(clock) {
  static const bool settlesAtExit = std::atexit(settleAtExit) == 0;
  if (!settlesAtExit) logHistory("history: cannot settle at exit");
  OpenHistories& open = openHistories();
  std::lock_guard lock(open.mutex);
  open.histories.push_back(this);
}

ActivityHistory::~ActivityHistory() {
  OpenHistories& open = openHistories();
  std::lock_guard lock(open.mutex);
  std::erase(open.histories, this);
}

QList<MacTransferRecord> ActivityHistory::read() {
  std::error_code error;
  const bool exists = fs::exists(fs::symlink_status(file_, error));
  if (error || !exists) return {};
  // From here on the file is there: whatever stops us from reading it must not let the next
  // write replace it.
  unreadable_ = true;
  const auto size = fs::file_size(file_, error);
  if (error || size > kReadLimit) {
    logHistory("history: the file cannot be sized or is too large to read");
    return {};
  }
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    logHistory("history: the file cannot be opened");
    return {};
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    logHistory("history: the file cannot be read");
    return {};
  }
  try {
    QList<MacTransferRecord> records = decodeRecords(bytes);
    unreadable_ = false;
    return records;
  } catch (const RecordDecodingError& failure) {
    logHistory(std::string("history: the file cannot be decoded: ") + failure.what());
    return {};
  }
}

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

ActivityHistory::Settled ActivityHistory::settle(std::chrono::milliseconds limit) {
  const std::uint64_t newest = writesNumbered_;
  std::unique_lock lock(settledMutex_);
  if (!settledChanged_.wait_for(lock, limit, [&] { return settledPlace_ >= newest; }))
    return Settled::unfinished;
  return settledOk_ ? Settled::written : Settled::failed;
}

bool ActivityHistory::writeInOrder(const QList<MacTransferRecord>& records, std::uint64_t place) {
  std::lock_guard lock(mutex_);
  if (place < written_) return true;
  written_ = place;
  const QString path = QString::fromStdString(file_.string());
  if (!QDir().mkpath(QString::fromStdString(file_.parent_path().string()))) {
    logHistory("history: the support folder cannot be created");
    return false;
  }
  if (unreadable_) {
    if (!moveAside()) return false;
    unreadable_ = false;
  }
  const std::string bytes = encodeRecords(records);
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly)) {
    logHistory("history: the file cannot be opened for writing");
    return false;
  }
  if (out.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
          static_cast<qint64>(bytes.size()) ||
      !out.commit()) {
    logHistory("history: the file cannot be written");
    return false;
  }
  return true;
}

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
