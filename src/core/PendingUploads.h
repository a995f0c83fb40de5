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
class PendingUploads {
 public:
  std::optional<Upload> find(const UploadSource& source) const;
  void insert(const UploadSource& source, Upload upload);
  // Does nothing when the entry is gone.
  void markDelivered(const UploadSource& source);
  void remove(const std::vector<UploadSource>& sources);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<UploadSource, Upload, UploadSourceHash> table_;
};

}  // namespace tindrel::core
