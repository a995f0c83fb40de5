#pragma once

#include <filesystem>
#include <stop_token>
#include <vector>

#include "core/SendProgress.h"
#include "formats/FileStamp.h"
#include "platform/Bytes.h"

namespace tindrel::core {

struct SourceFile {
  std::filesystem::path url;
  formats::FileStamp stamp;
};

// Seals each file into a package in the cable folder, in file order, and returns the packages.
// A failure or a stop removes the packages this call already wrote: a half-finished set in the
// folder the user copies from would only mislead.
std::vector<std::filesystem::path> writeCablePackages(
    const std::vector<SourceFile>& files, const platform::Key256& secret,
    const std::filesystem::path& cableFolder, const std::filesystem::path& workFolder,
    SendProgress& progress, const StatusCallback& status, std::stop_token stop = {});

}  // namespace tindrel::core
