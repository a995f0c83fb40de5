/*
 * Seals the files one after another, reporting status and progress for each, and hands back the
 * package paths in the same order. The list of finished packages doubles as the undo list: when an
 * exception ends the loop, they are removed and the exception goes on to the caller.
 */
#include "core/CableSend.h"

#include "formats/Cancellation.h"
#include "formats/FileUtilities.h"
#include "formats/PackageFormat.h"

namespace tindrel::core {
namespace fs = std::filesystem;

std::vector<fs::path> writeCablePackages(const std::vector<SourceFile>& files,
                                         const platform::Key256& secret,
                                         const fs::path& cableFolder, const fs::path& workFolder,
                                         SendProgress& progress, const StatusCallback& status,
                                         std::stop_token stop) {
  std::vector<fs::path> written;
  try {
    for (std::size_t i = 0; i < files.size(); ++i) {
      formats::throwIfCancelled(stop);
      if (status) status(SendProgress::preparingSentence(i, files.size()));
      progress.update(i, SendProgress::kEncryptingPhase, 0);
      written.push_back(formats::PackageFormat::write(
          files[i].url, files[i].stamp, cableFolder, workFolder, secret,
          [&](std::int64_t sealed) { progress.update(i, SendProgress::kEncryptingPhase, sealed); },
          stop));
      progress.complete(i, SendProgress::kPreparedPhase);
    }
  } catch (...) {
    // Holds only packages whose write returned; one still being written when the exception came is
    // not listed.
    for (const auto& package : written) formats::removeItemQuietly(package);
    throw;
  }
  return written;
}

}  // namespace tindrel::core
