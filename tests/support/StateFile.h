#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tindrel::testing {

// What a service double keeps between runs, as a deployed service keeps it on disk.

// Creates the folder (and its parents) when missing, and leaves it readable by its owner alone
// even when it was there before with wider rights: what a double keeps are keys. Throws
// std::filesystem::filesystem_error.
void ownerOnlyStateFolder(const std::filesystem::path& folder);
// The whole file, or nothing when there is none. Throws std::system_error when it exists but
// cannot be read.
std::optional<std::string> readStateFile(const std::filesystem::path& path);
// Replaces `path` with `text` in one step: written in full under a temporary name beside it,
// then renamed over it, so a reader (or the next start after a crash) finds the old state or
// the new one, never half of one. Throws std::system_error.
void writeStateFile(const std::filesystem::path& path, std::string_view text);
// Writes `bytes` at `offset` of `path`, creating it. A part written again at the same offset
// carries the same bytes, so one cut short by a crash is mended by the next upload of it.
// Throws std::system_error.
void writeAtOffset(const std::filesystem::path& path, std::int64_t offset, std::string_view bytes);

}  // namespace tindrel::testing
