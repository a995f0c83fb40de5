#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "formats/FileStamp.h"
#include "platform/Bytes.h"

namespace tindrel::formats {

class ByteSource;

// The encrypted package, a wire format shared with every peer, byte for byte:
//   head   = magic (8) || salt (32)
//   record = AES-256-GCM ciphertext || tag (16), one per header, body chunk and final
// All integers are big-endian.
namespace package {

inline constexpr std::array<std::uint8_t, 8> kMagic = {'T', 'I', 'N', 'D', 'R', 'E', 'L', 0x01};
inline constexpr std::size_t kSaltSize = 32;
inline constexpr std::size_t kHeadSize = kMagic.size() + kSaltSize;  // 40
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kAssociatedDataSize = kHeadSize + 8 + 1 + 4;  // 53

inline constexpr std::size_t kSizeFieldSize = 8;
inline constexpr std::size_t kNameLengthFieldSize = 2;
inline constexpr std::size_t kNameFieldSize = 255;
inline constexpr std::size_t kHeaderPlaintextSize =
    kSizeFieldSize + kNameLengthFieldSize + kNameFieldSize;  // 265
inline constexpr std::size_t kFinalPlaintextSize = kSizeFieldSize;
inline constexpr std::size_t kChunkSize = 1'048'576;
// Everything but the body records: head, sealed header and sealed final record.
inline constexpr std::int64_t kFixedOverhead =
    kHeadSize + kHeaderPlaintextSize + kTagSize + kFinalPlaintextSize + kTagSize;  // 345
inline constexpr std::int64_t kConsumedAfterHeader = kHeadSize + kHeaderPlaintextSize + kTagSize;

// HKDF-SHA256 info; every peer derives package keys with this same 27-byte label.
inline constexpr std::string_view kKeyInfo = "Tindrel package AES-GCM key";
static_assert(kKeyInfo.size() == 27);

enum class RecordKind : std::uint8_t { header = 0, body = 1, final = 2 };

inline constexpr std::string_view kExtension = ".tindrel";
inline constexpr std::string_view kPackageNamePrefix = "Tindrel-";
inline constexpr std::string_view kStagingFolderPrefix = ".tindrel-";
inline constexpr std::string_view kWriterStagingName = "package";
inline constexpr std::string_view kReaderStagingName = ".receiving";

}  // namespace package

class PackageFormat {
 public:
  // Source bytes sealed so far, after each body record.
  using WriteProgress = std::function<void(std::int64_t sealedBytes)>;
  // The carried name and the package bytes consumed so far, after the header and each record.
  using ReadProgress = std::function<void(const std::string& name, std::int64_t consumedBytes)>;

  // Seals `source` into a new "Tindrel-<hex>.tindrel" in `destinationFolder`, staging it in a
  // private folder inside `workFolder`. `stamp` is the caller's earlier look at the source; a
  // source that differs from it by the end is refused. On any failure nothing is left behind.
  static std::filesystem::path write(const std::filesystem::path& source, const FileStamp& stamp,
                                     const std::filesystem::path& destinationFolder,
                                     const std::filesystem::path& workFolder,
                                     const platform::Key256& secret, const WriteProgress& progress,
                                     std::stop_token stop = {});

  // Authenticates and restores a package into a new private folder directly under
  // `destinationFolder`, under the name the package carries, and returns the restored file.
  // The package itself is left alone. On any failure nothing is left behind.
  static std::filesystem::path unpack(const std::filesystem::path& packageFile,
                                      const std::filesystem::path& destinationFolder,
                                      const platform::Key256& secret, const ReadProgress& progress,
                                      std::stop_token stop = {});
  // The same for a package read from `input`, which may still be arriving (a download restored
  // while it runs): the restore is only ever moved to its name once the final record verified.
  static std::filesystem::path unpack(ByteSource& input,
                                      const std::filesystem::path& destinationFolder,
                                      const platform::Key256& secret, const ReadProgress& progress,
                                      std::stop_token stop = {});

  // The first of `secrets` that the package's header record authenticates under: a look at its
  // first 321 bytes and one record's decryption per secret tried, whatever the package's size.
  // Nothing when none fits, or when the package cannot be read that far or is no package.
  static std::optional<std::size_t> fittingSecret(const std::filesystem::path& packageFile,
                                                  std::span<const platform::Key256> secrets);
};

// Removes what a write or a restore left behind when the process died in the middle of it: the
// writers' staging folders in `workFolder`, and in `destinationFolder` the restores' staging
// folders whose file never finished. Only folders of exactly the staging name are looked at,
// only ones holding nothing but the unfinished file are removed, and no link is followed.
// Call it only while no write or restore into these folders runs. Never fails.
void removeAbandonedStaging(const std::filesystem::path& workFolder,
                            const std::filesystem::path& destinationFolder) noexcept;

// The exact length of the package that PackageFormat::write makes for a file of `plainSize`
// bytes, saturating at the largest signed 64-bit value.
std::int64_t estimatedPackageSize(std::int64_t plainSize);

}  // namespace tindrel::formats
