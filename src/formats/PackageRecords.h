#pragma once

#include <array>
#include <cstdint>

#include "formats/ByteSource.h"
#include "formats/PackageFormat.h"
#include "platform/Bytes.h"
#include "platform/FileHandle.h"
#include "platform/crypto/Aes256Gcm.h"

namespace tindrel::formats {

// The sealing state of one package while it is written or read: the derived key, the head
// that every record binds, and the index of the next record.
class PackageRecords {
 public:
  using Head = std::array<std::uint8_t, package::kHeadSize>;

  struct NonceAndAAD {
    std::array<std::uint8_t, package::kNonceSize> nonce;
    std::array<std::uint8_t, package::kAssociatedDataSize> aad;
  };

  PackageRecords(const platform::Key256& secret, const Head& head);
  ~PackageRecords();
  PackageRecords(const PackageRecords&) = delete;
  PackageRecords& operator=(const PackageRecords&) = delete;

  std::uint64_t index() const { return index_; }

  // Nonce and associated data of the record at the current index; advances the index.
  NonceAndAAD nextNonceAndAAD(package::RecordKind kind, std::size_t plaintextLength);

  // Writes ciphertext || tag of `plaintext` into `sealed` (plaintext.size() + tag bytes).
  void seal(package::RecordKind kind, platform::ByteView plaintext,
            platform::MutableByteView sealed);
  platform::Bytes seal(package::RecordKind kind, platform::ByteView plaintext);

  // Another cipher under this package's key, for a thread that seals or opens records of its
  // own; nonce and associated data still come from nextNonceAndAAD, in order.
  platform::Aes256Gcm newCipher() const;

  // Reads exactly buffer.size() bytes (plaintext length + tag) from `input` and opens them in
  // place; returns the plaintext, the front of `buffer`. Throws TransferError::incomplete when
  // the input ends early and TransferError::invalidPackage when the record does not
  // authenticate.
  platform::ByteView open(package::RecordKind kind, ByteSource& input,
                          platform::MutableByteView buffer);
  platform::Bytes open(package::RecordKind kind, ByteSource& input, std::size_t plaintextLength);
  platform::Bytes open(package::RecordKind kind, platform::FileHandle& input,
                       std::size_t plaintextLength);

 private:
  platform::Key256 key_;
  platform::Aes256Gcm cipher_;
  Head head_;
  std::uint64_t index_ = 0;
};

}  // namespace tindrel::formats
