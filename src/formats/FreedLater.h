#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>

namespace tindrel::formats {

// Removing a large file has two costs: its name, which callers wait for, and dropping its cached
// pages and giving its blocks back, which nobody waits for. The second takes about as long as
// writing a quarter of the file to disk (some 70 ms for 256 MiB on ext4), so a receive that
// deletes the package it restored from would pay it for nothing. These remove the name at
// once and keep the file open until a thread of its own closes it, which is when the kernel
// frees it. A crash in between loses nothing: the file system frees an unlinked file that was
// still open when it mounts again.
//
// Throws std::filesystem::filesystem_error, as std::filesystem::remove does, when the name
// could not be removed, a missing one included. A link is removed, never what it points to.
void removeFileFreeingLater(const std::filesystem::path& file);
void removeFileQuietlyFreeingLater(const std::filesystem::path& file) noexcept;

// Below this size the blocks are given back on the caller's thread: it costs less than the
// hand-over.
inline constexpr long long kFreedLaterSize = 4LL << 20;
// At most this many removed files wait to be closed; past it the caller closes its own, so a
// burst of removals never holds more descriptors than this.
inline constexpr std::size_t kFreedLaterLimit = 16;

// For tests: whether every file handed over so far was closed within `limit`.
bool waitUntilFreed(std::chrono::milliseconds limit);

}  // namespace tindrel::formats
