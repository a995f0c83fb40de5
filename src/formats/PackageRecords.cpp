#include "formats/PackageRecords.h"

#include <algorithm>

#include "formats/BigEndian.h"
#include "formats/FileUtilities.h"
#include "formats/TransferError.h"
#include "platform/crypto/Hkdf.h"

namespace tindrel::formats {
namespace {

platform::Aes256Gcm packageCipher(const platform::Key256& secret,
                                  const PackageRecords::Head& head) {
  const auto salt = platform::ByteView(head).subspan(package::kMagic.size(), package::kSaltSize);
  const auto info = platform::ByteView(
      reinterpret_cast<const std::uint8_t*>(package::kKeyInfo.data()), package::kKeyInfo.size());
  const platform::Bytes key =
      platform::hkdfSha256(secret, salt, info, platform::Aes256Gcm::kKeySize);
  return platform::Aes256Gcm(std::span<const std::uint8_t, platform::Aes256Gcm::kKeySize>(
      key.data(), platform::Aes256Gcm::kKeySize));
}

}  // namespace

PackageRecords::PackageRecords(const platform::Key256& secret, const Head& head)
    : cipher_(packageCipher(secret, head)), head_(head) {}

PackageRecords::NonceAndAAD PackageRecords::nextNonceAndAAD(package::RecordKind kind,
                                                            std::size_t plaintextLength) {
  const std::uint64_t i = index_++;
  NonceAndAAD out{};
  // The nonce is four zero bytes and the record index.
  storeBigEndian(i, std::span(out.nonce).last<8>());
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

platform::ByteView PackageRecords::open(package::RecordKind kind, platform::FileHandle& input,
                                        platform::MutableByteView buffer) {
  const std::size_t length = buffer.size() - package::kTagSize;
  const auto params = nextNonceAndAAD(kind, length);
  readExactlyInto(input, buffer);
  const auto plaintext = buffer.first(length);
  if (!cipher_.open(params.nonce, params.aad, buffer, plaintext)) {
    throw TransferError::invalidPackage();
  }
  return plaintext;
}

platform::Bytes PackageRecords::open(package::RecordKind kind, platform::FileHandle& input,
                                     std::size_t plaintextLength) {
  platform::Bytes buffer(plaintextLength + package::kTagSize);
  open(kind, input, buffer);
  buffer.resize(plaintextLength);
  return buffer;
}

}  // namespace tindrel::formats
