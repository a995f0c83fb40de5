#pragma once

#include <cstdint>
#include <filesystem>

#include "formats/FileWriteError.h"
#include "platform/Bytes.h"
#include "platform/FileHandle.h"

namespace tindrel::formats {

// Every refused step that creates, writes into or moves a file or folder here throws
// FileWriteError, the system's error with the folder written into; a refused read throws the
// plain std::system_error.

enum class FileAccess { reading, writing };

// Opens an existing regular file. Writing neither creates nor truncates and starts at offset 0:
// callers create the empty file first (createEmptyFile), so a name is never taken twice. A
// symbolic link, FIFO, device or folder is refused with TransferError "Choose a regular file…"
// without blocking; other failures are the system's error.
platform::FileHandle openFileHandle(const std::filesystem::path& file, FileAccess access);
platform::FileHandle openFileHandleForWriting(const std::filesystem::path& file);

// A file that will hold data only once it is complete starts as `unfinished`: writable but not
// readable by its owner, until markFinished. Whoever finds it later knows it was never finished.
enum class FileCompletion { finished, unfinished };

// Creates an empty file, owner read and write only (write only while `unfinished`); fails when
// anything of that name exists.
void createEmptyFile(const std::filesystem::path& file,
                     FileCompletion completion = FileCompletion::finished);
// Makes a file created `unfinished` owner read and write.
void markFinished(platform::FileHandle& handle);
// Gives a complete file, about to move into place, the permissions any program's new file gets
// (0666 narrowed by the process umask), never less than owner read and write.
void giveDefaultPermissions(platform::FileHandle& handle);

// Exactly `count` bytes, or TransferError::incomplete at an early end of file (the bytes read
// so far are dropped). A read error passes through unchanged.
platform::Bytes readExactly(platform::FileHandle& handle, std::int64_t count);
void readExactlyInto(platform::FileHandle& handle, platform::MutableByteView out);

// Creates the folder and every missing parent, each new one owner-only (0700). An existing
// folder is accepted as it is.
void createPrivateDirectory(const std::filesystem::path& folder);

// Moves a file to a name that must not exist yet; never replaces what is there.
void moveItemWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

void removeItemQuietly(const std::filesystem::path& item) noexcept;
void closeQuietly(platform::FileHandle& handle) noexcept;
void removeUnlessKept(bool keep, const std::filesystem::path& item) noexcept;

}  // namespace tindrel::formats
