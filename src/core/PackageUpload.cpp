/*
 * Sends one package to a relay in parts, letting the byte count the relay reports decide where
 * each part starts. uploadPackage checks the part size, then sendParts announces the file, seeks
 * to the reported count and loops until that count reaches the file size.
 */
#include "core/PackageUpload.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "formats/Cancellation.h"
#include "formats/FileStamp.h"
#include "formats/FileUtilities.h"

namespace tindrel::core {
namespace {

void moveTo(platform::FileHandle& handle, std::int64_t offset) {
  if (::lseek(handle.fd(), static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(-1))
    throw std::system_error(errno, std::generic_category(), "lseek");
}

void sendParts(RelayClient& relay, const std::filesystem::path& package, std::string_view room,
               std::string_view accessKey, std::int64_t partSize, const UploadProgress& progress,
               const std::stop_token& stop) {
  const std::int64_t size = formats::FileStamp::of(package).size;
  RemoteFile file = relay.announceFile(room, accessKey, package.filename().string(), size, stop);

  platform::FileHandle handle = formats::openFileHandle(package, formats::FileAccess::reading);
  // The handle is positioned just this once, so the loop relies on each reply advancing `uploaded`
  // by exactly the part's length; otherwise read position and offset drift apart.
  moveTo(handle, file.uploaded);
  if (progress) progress(file.uploaded, size);

  // With 10 MiB in total, 4 MiB already held and 4 MiB parts, this sends 4 MiB, then the remaining
  // 2 MiB.
  while (file.uploaded < size) {
    formats::throwIfCancelled(stop);
    const std::int64_t offset = file.uploaded;
    // Read per part rather than mapping the file, so memory stays at one part however large
    // the package is.
    const platform::Bytes part = formats::readExactly(handle, std::min(partSize, size - offset));
    file = relay.uploadPart(room, accessKey, file, offset, part, stop);
    if (progress) progress(file.uploaded, size);
  }
  formats::closeQuietly(handle);
}

}  // namespace

void uploadPackage(RelayClient& relay, const std::filesystem::path& package, std::string_view room,
                   std::string_view accessKey, std::int64_t partSize,
                   const UploadProgress& progress, std::stop_token stop) {
  // A zero part size would read nothing and never advance the loop.
  if (partSize <= 0 || partSize > kRelayPartSize)
    throw std::invalid_argument("uploadPackage: part size out of range");
  sendParts(relay, package, room, accessKey, partSize, progress, stop);
}

}  // namespace tindrel::core
