#pragma once

#include <stdexcept>
#include <string>

namespace tindrel::platform {

// A failure inside the crypto library itself (out of memory, a broken provider). Ordinary
// outcomes such as a tag that does not verify or a foreign public key are not errors: the
// functions report them through their results.
class CryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tindrel::platform
