#include "core/PackageDownload.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <system_error>

#include "formats/Cancellation.h"
#include "formats/FileStamp.h"
#include "formats/FileUtilities.h"
#include "platform/FileHandle.h"

namespace tindrel::core {
namespace {

namespace fs = std::filesystem;

// A partial file that cannot be a prefix of the remote file is worthless; dropping it is the
// only way the download can succeed. Failing to read the stamp here is left to the later,
// throwing look.
void discardIfLongerThan(const fs::path& partialFile, std::int64_t size) {
  std::int64_t length = 0;
  try {
    length = formats::FileStamp::of(partialFile).size;
  } catch (const std::exception&) {
    return;
  }
  if (length > size) fs::remove(partialFile);
}

void createIfMissing(const fs::path& partialFile) {
  std::error_code ignored;
  // Not following links: a link at that name is an item, and the stamp below refuses it.
  if (!fs::exists(fs::symlink_status(partialFile, ignored))) formats::createEmptyFile(partialFile);
}

void seekTo(platform::FileHandle& handle, std::int64_t offset, const fs::path& partialFile) {
  if (::lseek(handle.fd(), static_cast<off_t>(offset), SEEK_SET) < 0)
    throw std::system_error(errno, std::generic_category(), "seek " + partialFile.string());
}

// A range is written as it arrives, once its reply named it, but its length is known only at
// its end; a reply that ends short, or never ends, is cut off again so that the partial file
// holds whole ranges only. Should even the cut fail, what stays is at worst bytes the package's
// tags then refuse, and a refused resumed download is fetched again whole.
void cutBackTo(platform::FileHandle& handle, std::int64_t offset) noexcept {
  if (::ftruncate(handle.fd(), static_cast<off_t>(offset)) == 0)
    ::lseek(handle.fd(), static_cast<off_t>(offset), SEEK_SET);
}

}  // namespace

void downloadPackage(RelayClient& relay, const RemoteFile& file, std::string_view room,
                     std::string_view receiverKey, const std::filesystem::path& partialFile,
                     std::int64_t rangeSize, ReceiveProgress& progress, std::size_t index,
                     std::stop_token stop, const AppendedBytes& appended) {
  if (rangeSize < 1) throw std::invalid_argument("downloadPackage: rangeSize must be positive");
  const std::string phase(kDownloadingPhase);

  formats::createPrivateDirectory(partialFile.parent_path());
  discardIfLongerThan(partialFile, file.size);
  createIfMissing(partialFile);
  std::int64_t offset = formats::FileStamp::of(partialFile).size;

  platform::FileHandle handle = formats::openFileHandleForWriting(partialFile);
  seekTo(handle, offset, partialFile);
  progress.update(index, phase, offset);
  if (appended) appended(offset);

  while (offset < file.size) {
    formats::throwIfCancelled(stop);
    const std::int64_t last = offset + std::min(rangeSize, file.size - offset) - 1;
    try {
      relay.downloadRange(
          room, receiverKey, file.id, offset, last, file.size,
          [&handle](platform::ByteView chunk) { handle.writeAll(chunk); }, stop);
    } catch (...) {
      cutBackTo(handle, offset);
      throw;
    }
    offset = last + 1;
    progress.update(index, phase, offset);
    if (appended) appended(offset);
  }
  formats::closeQuietly(handle);
}

}  // namespace tindrel::core
