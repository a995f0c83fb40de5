/*
 * Derives one AES-256-GCM key per package from the secret and the salt in the head, then seals or
 * opens the package's records under it. Nonce and associated data come from a running index, so
 * writer and reader must go through the records in the same order, with the same kinds and
 * lengths, or authentication fails. The overloads that return Bytes size a buffer and hand it to
 * the form that works on a caller's buffer.
 */
#include "formats/PackageRecords.h"

#include <string.h>

#include <algorithm>

#include "formats/BigEndian.h"
#include "formats/FileUtilities.h"
#include "formats/TransferError.h"
#include "platform/crypto/Hkdf.h"

namespace tindrel::formats {
namespace {

static_assert(platform::kKey256Size == platform::Aes256Gcm::kKeySize);

// The salt is bytes 8 to 39 of the head. Record indexes restart at 0 in each package, so under one
// secret only a different salt keeps a key and nonce pair from repeating.
platform::Key256 packageKey(const platform::Key256& secret, const PackageRecords::Head& head) {
  const auto salt = platform::ByteView(head).subspan(package::kMagic.size(), package::kSaltSize);
  const auto info = platform::ByteView(
      reinterpret_cast<const std::uint8_t*>(package::kKeyInfo.data()), package::kKeyInfo.size());
  platform::Bytes derived = platform::hkdfSha256(secret, salt, info, platform::Aes256Gcm::kKeySize);
  platform::Key256 key{};
  std::copy_n(derived.begin(), key.size(), key.begin());
  ::explicit_bzero(derived.data(), derived.size());
  return key;
}

}  // namespace

// Members initialize in declaration order: key_ must stay declared before cipher_, which is built
// from it.
PackageRecords::PackageRecords(const platform::Key256& secret, const Head& head)
    : key_(packageKey(secret, head)), cipher_(key_), head_(head) {}

PackageRecords::~PackageRecords() { ::explicit_bzero(key_.data(), key_.size()); }

platform::Aes256Gcm PackageRecords::newCipher() const { return platform::Aes256Gcm(key_); }

PackageRecords::NonceAndAAD PackageRecords::nextNonceAndAAD(package::RecordKind kind,
                                                            std::size_t plaintextLength) {
  // The index is a plain integer, so concurrent calls would need ordering from outside.
  const std::uint64_t i = index_++;
  NonceAndAAD out{};
  // The nonce is four zero bytes and the record index.
  storeBigEndian(i, std::span(out.nonce).last<8>());
  // Layout: head at 0 to 39, index at 40 to 47, kind at 48, plaintext length at 49 to 52. A full
  // chunk of 1,048,576 bytes stores its length as 00 10 00 00.
  auto aad = std::span(out.aad);
  std::copy(head_.begin(), head_.end(), aad.begin());
  storeBigEndian(i, aad.subspan(package::kHeadSize, 8));
  aad[package::kHeadSize + 8] = static_cast<std::uint8_t>(kind);
  storeBigEndian(plaintextLength, aad.subspan(package::kHeadSize + 9, 4));
  return out;
}

void PackageRecords::seal(package::RecordKind kind, platform::ByteView plaintext,
                          platform::MutableByteView sealed) {
  const auto params = nextNonceAndAAD(kind, plaintext.size());
  cipher_.seal(params.nonce, params.aad, plaintext, sealed);
}

platform::Bytes PackageRecords::seal(package::RecordKind kind, platform::ByteView plaintext) {
  platform::Bytes sealed(plaintext.size() + package::kTagSize);
  seal(kind, plaintext, sealed);
  return sealed;
}

platform::ByteView PackageRecords::open(package::RecordKind kind, ByteSource& input,
                                        platform::MutableByteView buffer) {
  // The buffer must hold at least the 16 tag bytes, or this subtraction wraps around.
  const std::size_t length = buffer.size() - package::kTagSize;
  // The index is spent before the read, so a record that fails here cannot be retried on the same
  // object.
  const auto params = nextNonceAndAAD(kind, length);
  readExactlyInto(input, buffer);
  const auto plaintext = buffer.first(length);
  if (!cipher_.open(params.nonce, params.aad, buffer, plaintext)) {
    throw TransferError::invalidPackage();
  }
  return plaintext;
}

platform::Bytes PackageRecords::open(package::RecordKind kind, ByteSource& input,
                                     std::size_t plaintextLength) {
  platform::Bytes buffer(plaintextLength + package::kTagSize);
  open(kind, input, buffer);
  buffer.resize(plaintextLength);
  return buffer;
}

platform::Bytes PackageRecords::open(package::RecordKind kind, platform::FileHandle& input,
                                     std::size_t plaintextLength) {
  FileByteSource source(input);
  return open(kind, source, plaintextLength);
}

}  // namespace tindrel::formats
