#include "formats/FileStamp.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <system_error>

#include "formats/TransferError.h"

namespace tindrel::formats {
namespace {

FileTime toFileTime(const struct statx_timestamp& t) {
  return FileTime(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
}

}  // namespace

FileStamp FileStamp::of(const std::filesystem::path& file) {
  struct statx info {};
  // One request for type, size and both dates, so they describe the same moment.
  if (::statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW,
              STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &info) != 0) {
    const std::error_code cause(errno, std::generic_category());
    // The path travels with the error, so the user can be told which file it was.
    throw std::filesystem::filesystem_error("stat", file, cause);
  }
  const bool regular = (info.stx_mask & STATX_TYPE) && S_ISREG(info.stx_mode);
  const bool sized =
      (info.stx_mask & STATX_SIZE) &&
      info.stx_size <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!regular || !sized) throw TransferError::message(TransferError::kUnreadableSource);

  FileStamp stamp;
  stamp.size = static_cast<std::int64_t>(info.stx_size);
  if (info.stx_mask & STATX_MTIME) stamp.modified = toFileTime(info.stx_mtime);
  if (info.stx_mask & STATX_BTIME) stamp.created = toFileTime(info.stx_btime);
  return stamp;
}

}  // namespace tindrel::formats

std::size_t std::hash<tindrel::formats::FileStamp>::operator()(
    const tindrel::formats::FileStamp& stamp) const noexcept {
  std::size_t h = std::hash<std::int64_t>{}(stamp.size);
  const auto mix = [&h](std::size_t value) {
    h ^= value + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  };
  for (const auto& time : {stamp.modified, stamp.created}) {
    mix(time.has_value());  // presence marker: absent differs from the epoch
    if (time) mix(std::hash<std::int64_t>{}(time->time_since_epoch().count()));
  }
  return h;
}
