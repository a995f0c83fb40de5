/*
 * Random bytes from OpenSSL's RAND_bytes, with both value-returning helpers built on fillRandom().
 */
#include "platform/crypto/SecureRandom.h"

#include <openssl/rand.h>

#include <climits>

#include "platform/crypto/OpenSslError.h"

namespace tindrel::platform {

void fillRandom(MutableByteView out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // RAND_bytes counts in int, so 3221225472 bytes go as 2147483647 and then 1073741825; an empty
    // view makes no call.
    const std::size_t slice = std::min<std::size_t>(out.size() - done, INT_MAX);
    if (RAND_bytes(out.data() + done, static_cast<int>(slice)) != 1) {
      detail::throwOpenSslError("RAND_bytes");
    }
    done += slice;
  }
}

Bytes randomBytes(std::size_t count) {
  Bytes out(count);
  fillRandom(out);
  return out;
}

Key256 randomKey256() {
  Key256 key{};
  fillRandom(key);
  return key;
}

}  // namespace tindrel::platform
