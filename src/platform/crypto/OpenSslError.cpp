/*
 * Turns a failed OpenSSL call into a CryptoError; with nothing queued, the message is the step
 * alone.
 */
#include "platform/crypto/OpenSslError.h"

#include <openssl/err.h>

#include <string>

#include "platform/crypto/CryptoError.h"

namespace tindrel::platform::detail {

void throwOpenSslError(std::string_view step) {
  const unsigned long code = ERR_get_error();
  std::string text(step);
  if (code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    text += ": ";
    text += reason;
  }
  // Later entries would otherwise surface in the next, unrelated failure.
  ERR_clear_error();
  throw CryptoError(text);
}

}  // namespace tindrel::platform::detail
