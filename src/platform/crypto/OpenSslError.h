#pragma once

#include <string_view>

namespace tindrel::platform::detail {

// Throws CryptoError naming the failed step and OpenSSL's queued reason, and clears the queue.
[[noreturn]] void throwOpenSslError(std::string_view step);

}  // namespace tindrel::platform::detail
