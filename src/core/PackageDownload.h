#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string_view>

#include "core/ReceiveProgress.h"
#include "core/RelayClient.h"
#include "core/RelayRecords.h"

namespace tindrel::core {

inline constexpr std::string_view kDownloadingPhase = "Downloading";
// One request's span, all that a failed reply costs again; production uses this, tests pass
// smaller ranges.
inline constexpr std::int64_t kDownloadRangeSize = 4 * 1024 * 1024;

// Fetches `file` into `partialFile`, whose length is the only record of what is already here:
// each range is written as it arrives, but only once its reply named that very range, and never
// past the range's last byte; a reply that then ends short is cut off again, so that only whole
// ranges stay. A process killed mid-reply leaves at most part of a range the relay named, which
// the next call continues after. A partial file longer than the remote one cannot be a prefix
// of it and is fetched again. On return the partial file holds exactly file.size bytes. Throws
// formats::CancellationError when `stop` is requested, TransferError kWrongPart for a reply
// that is not the asked range, and passes relay, transport and file-system failures through.
// `appended` learns the partial file's confirmed length: once before the first request (0 for
// a fetch from the package's first byte), then after each range is written.
using AppendedBytes = std::function<void(std::int64_t length)>;
void downloadPackage(RelayClient& relay, const RemoteFile& file, std::string_view room,
                     std::string_view receiverKey, const std::filesystem::path& partialFile,
                     std::int64_t rangeSize, ReceiveProgress& progress, std::size_t index,
                     std::stop_token stop, const AppendedBytes& appended = {});

}  // namespace tindrel::core
