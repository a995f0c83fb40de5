#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/PairingStore.h"
#include "core/RelayRecords.h"

namespace tindrel::core {

// What the reader said of one relay file's package, under the size the inbox listed for it.
struct PackageRefusal {
  std::int64_t size = 0;
  // Fetches read from the package's first byte that the reader refused.
  int wholeFetchesRefused = 0;
  // An ended check has shown `text` to the user.
  bool told = false;
  std::string text;

  friend bool operator==(const PackageRefusal&, const PackageRefusal&) = default;
};

// A package refused for good whose text a check ended with but the user may not have read yet
// (a stop shows "Transfer stopped." instead): it stays untold, and is told by every check that
// ends, until the one whose text was shown says so.
struct UntoldRefusal {
  std::string room;
  std::string fileId;
  // As remembered when the check ended.
  PackageRefusal record;

  friend bool operator==(const UntoldRefusal&, const UntoldRefusal&) = default;
};

// The memory of packages the reader refused, one marker of the pairing store per relay file of
// a room. A package counts as refused for good only after two whole fetches of it were refused:
// one may have met a byte damaged on its way, or a listing with a wrong size. A record speaks
// only for the size it was made under, so a corrected listing starts afresh.
class RefusedPackages {
 public:
  static constexpr int kWholeFetchesForGood = 2;

  // The marker's text: a first line that names the form, then one field per line.
  static constexpr std::string_view kFormLine = "tindrel refusal 1";
  static constexpr std::string_view kSizeField = "size=";
  static constexpr std::string_view kRefusedField = "refused=";
  static constexpr std::string_view kToldField = "told=";
  static constexpr std::string_view kTextField = "text=";
  static constexpr std::string_view kYes = "yes";
  static constexpr std::string_view kNo = "no";

  RefusedPackages(PairingStore& store, std::string room);

  // The record of `file` under its listed size; nothing when there is none, when it was made
  // under another size, or when it cannot be read (a record of an earlier version among them).
  std::optional<PackageRefusal> find(const RemoteFile& file) const;
  // A record that cannot be written costs no more than one more fetch of the package.
  void remember(const std::string& fileId, const PackageRefusal& refusal) noexcept;
  void forget(const std::string& fileId) noexcept;
  // The user read the refusal remembered as `record`: it is marked told, unless its record
  // changed meanwhile.
  void markTold(const std::string& fileId, const PackageRefusal& record) noexcept;
  // Every room's records: a receive code that is replaced takes its memory with it.
  static void forgetAll(PairingStore& store) noexcept;

  static bool isForGood(const PackageRefusal& refusal) {
    return refusal.wholeFetchesRefused >= kWholeFetchesForGood;
  }

  static std::string encode(const PackageRefusal& refusal);
  static std::optional<PackageRefusal> decode(std::string_view text);

 private:
  PairingStore& store_;
  std::string room_;
};

}  // namespace tindrel::core
