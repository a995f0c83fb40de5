/*
 * Keeps a mutex-guarded table from a source to its sealed package, so a repeated send can find
 * what an earlier one prepared. find returns a copy, so callers hold no reference into the table
 * once the lock is released. Entries leave through insert or remove, which do not delete package
 * files; removeUnusedPackages clears the folder of names the table lacks.
 */
#include "core/PendingUploads.h"

#include <functional>
#include <set>
#include <system_error>

namespace tindrel::core {

std::size_t UploadSourceHash::operator()(const UploadSource& source) const noexcept {
  std::size_t seed = std::hash<std::string>{}(source.room);
  const auto combine = [&seed](std::size_t value) {
    // Mixing in the shifted seed makes the result depend on the order in which the fields are
    // combined.
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  combine(std::filesystem::hash_value(source.url));
  combine(std::hash<formats::FileStamp>{}(source.stamp));
  return seed;
}

std::optional<Upload> PendingUploads::find(const UploadSource& source) const {
  std::lock_guard lock(mutex_);
  const auto found = table_.find(source);
  if (found == table_.end()) return std::nullopt;
  return found->second;
}

std::vector<Upload> PendingUploads::insert(const UploadSource& source, Upload upload) {
  std::vector<Upload> replaced;
  std::lock_guard lock(mutex_);
  for (auto it = table_.begin(); it != table_.end();) {
    // The room is ignored: if rooms A and B both hold a file at stamp 1, inserting it for A at
    // stamp 2 returns both entries. An entry equal to `source` is overwritten below and not
    // returned.
    if (it->first.url == source.url && it->first.stamp != source.stamp) {
      replaced.push_back(std::move(it->second));
      it = table_.erase(it);
    } else {
      ++it;
    }
  }
  table_.insert_or_assign(source, std::move(upload));
  return replaced;
}

void PendingUploads::markDelivered(const UploadSource& source) {
  std::lock_guard lock(mutex_);
  const auto found = table_.find(source);
  if (found != table_.end()) found->second.delivered = true;
}

void PendingUploads::remove(const std::vector<UploadSource>& sources) {
  std::lock_guard lock(mutex_);
  for (const auto& source : sources) table_.erase(source);
}

void PendingUploads::removeUnusedPackages(
    const std::filesystem::path& outgoingFolder) const noexcept {
  try {
    std::set<std::filesystem::path> used;
    {
      // The lock covers just the copying of names, so slow folder work does not block other calls.
      std::lock_guard lock(mutex_);
      for (const auto& [source, upload] : table_) used.insert(upload.url.filename());
    }
    std::error_code error;
    std::vector<std::filesystem::path> unused;
    for (std::filesystem::directory_iterator it(outgoingFolder, error), end; !error && it != end;
         it.increment(error)) {
      if (!used.contains(it->path().filename())) unused.push_back(it->path());
    }
    for (const auto& item : unused) std::filesystem::remove_all(item, error);
  } catch (...) {
    // Only allocation can throw here; what stays is removed at the next start.
  }
}

}  // namespace tindrel::core
