#pragma once

#include <QList>
#include <QString>
#include <filesystem>
#include <optional>

#include "controller/MacTransferRecord.h"
#include "platform/Clock.h"

namespace tindrel::controller {

// The activity history file "history.json": read once at start, rewritten whole and atomically
// after every new entry.
//
// A file that exists but cannot be read back is never overwritten: before the first write it is
// moved aside as "history.json.unreadable-<UTC time>", so a damaged or foreign file costs the
// user nothing and can still be looked at.
class ActivityHistory {
 public:
  static constexpr int kLimit = 100;
  static constexpr char kFileName[] = "history.json";

  ActivityHistory(std::filesystem::path file, const platform::Clock& clock);

  const std::filesystem::path& file() const { return file_; }

  // The entries in file order, none when the file is missing or unreadable. Never fails.
  QList<MacTransferRecord> read();

  // Writes `records` (already trimmed by the caller), creating the folder; false when the folder,
  // the move aside or the write failed.
  bool write(const QList<MacTransferRecord>& records);

  // Where the unreadable file went, once it was moved.
  const std::optional<std::filesystem::path>& setAside() const { return setAside_; }

 private:
  bool moveAside();

  std::filesystem::path file_;
  const platform::Clock& clock_;
  bool unreadable_ = false;
  std::optional<std::filesystem::path> setAside_;
};

// The new list after adding `record`: it first, then `records`, at most kLimit.
QList<MacTransferRecord> prependRecord(const QList<MacTransferRecord>& records,
                                       MacTransferRecord record);

}  // namespace tindrel::controller
