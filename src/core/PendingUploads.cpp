#include "core/PendingUploads.h"

#include <functional>

namespace tindrel::core {

std::size_t UploadSourceHash::operator()(const UploadSource& source) const noexcept {
  std::size_t seed = std::hash<std::string>{}(source.room);
  const auto combine = [&seed](std::size_t value) {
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

void PendingUploads::insert(const UploadSource& source, Upload upload) {
  std::lock_guard lock(mutex_);
  table_.insert_or_assign(source, std::move(upload));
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

}  // namespace tindrel::core
