#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

namespace tindrel::formats {

// Starts writing a freshly written file's bytes back to the disk without waiting for them, so
// that its later makeDurable mostly finds them written, and the disk works while the next file
// is made. Only a head start: it never fails, and a file it could not open is left as it was.
void startWriteBack(const std::filesystem::path& file) noexcept;

// The folders whose entries name `files`, each once: every folder from each file's own up to
// `root`, and the folder holding `root`; for a file outside `root`, its own folder only.
std::vector<std::filesystem::path> foldersNaming(const std::vector<std::filesystem::path>& files,
                                                 const std::filesystem::path& root);

// How many files makeDurable waits for at once: enough for the file system to commit their
// waits together, few enough to keep the open files bounded however many files a step wrote.
inline constexpr std::size_t kDurableFilesAtOnce = 16;

// Makes each of `files` durable, bytes and metadata, with the folder entries that name it
// (foldersNaming), files first. Nothing
// else written on the file system is waited for, so someone else's large unwritten copy on the
// same disk costs nothing here. Waits for up to kDurableFilesAtOnce (or `atOnce`) files at a time
// on threads of its own; when any wait fails, throws FileWriteError for the first failure once all
// have ended.
void makeDurable(const std::vector<std::filesystem::path>& files,
                 const std::filesystem::path& root);
void makeDurableAtOnce(const std::vector<std::filesystem::path>& files,
                       const std::filesystem::path& root, std::size_t atOnce);

// Stands for makeDurable where a step deletes the only other copy of what it wrote only once
// that is durable, so tests can make it fail, watch when it comes and what it was asked for.
using DurableSync = std::function<void(const std::vector<std::filesystem::path>& files,
                                       const std::filesystem::path& root)>;

}  // namespace tindrel::formats
