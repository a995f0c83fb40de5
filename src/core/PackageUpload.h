#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string_view>

#include "core/RelayClient.h"

namespace tindrel::core {

// Receives (bytes the relay holds, package size).
using UploadProgress = std::function<void(std::int64_t uploaded, std::int64_t packageSize)>;

// The largest part the relay takes, and the part size in production.
inline constexpr std::int64_t kRelayPartSize = 4 * 1024 * 1024;

// Puts one package into a relay session, continuing from the bytes the relay already holds, so a
// retry after a failure or a stop never sends confirmed bytes again. Only one part is in memory
// at a time. A stop takes effect between parts and is thrown as formats::CancellationError;
// relay failures are RelayClient's, file failures std::system_error or TransferError::incomplete.
void uploadPackage(RelayClient& relay, const std::filesystem::path& package, std::string_view room,
                   std::string_view accessKey, std::int64_t partSize,
                   const UploadProgress& progress, std::stop_token stop);

}  // namespace tindrel::core
