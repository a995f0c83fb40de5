#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace tindrel::formats {

using FileTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The identity of a source file at one moment: a change between two looks shows in one of
// these, and a prepared upload is recognised by it. Times compare exactly as the file system
// reports them.
struct FileStamp {
  std::int64_t size = 0;
  std::optional<FileTime> modified;
  std::optional<FileTime> created;

  // Reads the stamp without following a symbolic link. Throws std::filesystem::filesystem_error
  // (naming the file) when the item cannot be inspected, and TransferError "Choose a regular file…"
  // when it is not a regular file with a usable size.
  static FileStamp of(const std::filesystem::path& file);

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

}  // namespace tindrel::formats

template <>
struct std::hash<tindrel::formats::FileStamp> {
  std::size_t operator()(const tindrel::formats::FileStamp& stamp) const noexcept;
};
