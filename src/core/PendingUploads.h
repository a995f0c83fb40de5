#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "formats/FileStamp.h"

namespace tindrel::core {

// A source as one relay send saw it: the same file, unchanged, sent to the same room again is
// the same source, so its package is reused instead of being sealed again.
struct UploadSource {
  std::string room;
  std::filesystem::path url;
  formats::FileStamp stamp;

  friend bool operator==(const UploadSource&, const UploadSource&) = default;
};

struct UploadSourceHash {
  std::size_t operator()(const UploadSource& source) const noexcept;
};

// A sealed package waiting in the outgoing folder, and whether the relay holds all of it.
struct Upload {
  std::filesystem::path url;
  bool delivered = false;
};

// The packages of relay sends that did not finish, kept in memory so that a retry resumes them.
// Safe to use from several threads; each call is one short step under the table's own lock.
//
// Nothing else can use a package in the outgoing folder: the table dies with the process, and a
// package is sealed for one state of its file. So the table decides what that folder may hold.
class PendingUploads {
 public:
  std::optional<Upload> find(const UploadSource& source) const;
  // Returns the entries the new one replaces: those of the same file in an earlier state, whose
  // packages no send can use any more, as the file will never be in that state again.
  [[nodiscard]] std::vector<Upload> insert(const UploadSource& source, Upload upload);
  // Does nothing when the entry is gone.
  void markDelivered(const UploadSource& source);
  void remove(const std::vector<UploadSource>& sources);
  // Removes from `outgoingFolder` everything no entry names: what an earlier run prepared.
  // Call it only while no send writes there. Never fails; what stays is looked at next time.
  void removeUnusedPackages(const std::filesystem::path& outgoingFolder) const noexcept;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<UploadSource, Upload, UploadSourceHash> table_;
};

}  // namespace tindrel::core
