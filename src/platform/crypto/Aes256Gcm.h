#pragma once

#include <cstddef>
#include <memory>

#include "platform/Bytes.h"

namespace tindrel::platform {

// AES-256-GCM under one key, sealing or opening many messages. The key schedule is set up
// once and only the nonce changes per message, which matters when a file is sealed in
// thousands of records.
class Aes256Gcm {
 public:
  static constexpr std::size_t kKeySize = 32;
  static constexpr std::size_t kNonceSize = 12;
  static constexpr std::size_t kTagSize = 16;

  explicit Aes256Gcm(std::span<const std::uint8_t, kKeySize> key);
  ~Aes256Gcm();
  Aes256Gcm(Aes256Gcm&&) noexcept;
  Aes256Gcm& operator=(Aes256Gcm&&) noexcept;
  Aes256Gcm(const Aes256Gcm&) = delete;
  Aes256Gcm& operator=(const Aes256Gcm&) = delete;

  // Writes the ciphertext followed by the tag into `sealed`, which must hold exactly
  // plaintext.size() + kTagSize bytes. `sealed` may start at the same address as `plaintext`.
  void seal(std::span<const std::uint8_t, kNonceSize> nonce, ByteView aad, ByteView plaintext,
            MutableByteView sealed);
  Bytes seal(std::span<const std::uint8_t, kNonceSize> nonce, ByteView aad, ByteView plaintext);

  // Verifies `sealed` (ciphertext then tag) and writes the plaintext, exactly
  // sealed.size() - kTagSize bytes, into `plaintext`. Returns false when the message does not
  // authenticate; `plaintext` then holds no usable data. `plaintext` may alias `sealed`.
  [[nodiscard]] bool open(std::span<const std::uint8_t, kNonceSize> nonce, ByteView aad,
                          ByteView sealed, MutableByteView plaintext);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tindrel::platform
