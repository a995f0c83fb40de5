#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keychain/Keychain.h"

namespace tindrel::core {

// Small named values the engine keeps between runs. Credentials (keys and receive codes, which
// carry package secrets) live only in the keychain; markers of restored relay files are plain
// files in the work folder's "pairing" folder. A credential still found there as a plain file,
// from before the keychain held it, moves into the keychain when it is first read.
class PairingStore {
 public:
  static constexpr std::string_view kKeychainService = "com.harrowmead.tindrel.pairing";
  static constexpr std::string_view kFolderName = "pairing";

  static constexpr std::string_view kInstallation = "installation";
  static constexpr std::string_view kLatestWireless = "latest-wireless";
  static constexpr std::string_view kLatestCable = "latest-cable";
  static constexpr std::string_view kReceiverPrefix = "receiver-";
  // Receive codes this device made before the latest one, newest first, one a line
  // (ReceiveCodes keeps them).
  static constexpr std::string_view kEarlierWireless = "earlier-wireless";
  static constexpr std::string_view kEarlierCable = "earlier-cable";
  static constexpr std::string_view kOpenedPrefix = "opened-";
  // What the reader said of a relay file's package (RefusedPackages keeps these).
  static constexpr std::string_view kRefusedPrefix = "refused-";

  PairingStore(std::filesystem::path workFolder, platform::keychain::Keychain& keychain);

  static std::string receiverName(std::string_view room);
  static std::string openedName(std::string_view room, std::string_view fileID);
  static std::string refusedName(std::string_view room, std::string_view fileID);

  // The value under `name`; nothing when there is none or it cannot be read.
  std::optional<std::string> read(const std::string& name);
  // As read, but a keychain that fails the lookup throws its KeychainError instead of reading
  // as nothing stored: a step that writes back what it read must never take a failed read for
  // an empty value. A stored value that is not text counts as none.
  std::optional<std::string> lookup(const std::string& name);
  // Replaces the value under `name`. Throws the keychain's refusal for a credential and the
  // file system's error for a marker; an earlier value then stays as it was.
  void write(const std::string& name, const std::string& value);
  // Removes the marker under `name`, if there is one; credentials are never removed here.
  void removeMarker(const std::string& name) noexcept;
  // Removes every marker whose name starts with `prefix`, except those that start with one of
  // `spared` as well.
  void removeMarkers(std::string_view prefix, const std::vector<std::string>& spared = {}) noexcept;
  // Removes the receiver key of a relay room that this device no longer checks.
  void removeReceiverKey(std::string_view room);

 private:
  static bool isCredential(std::string_view name);
  std::filesystem::path fileOf(const std::string& name) const;
  std::optional<std::string> readFile(const std::string& name) const;

  std::filesystem::path work_;
  platform::keychain::Keychain& keychain_;
};

}  // namespace tindrel::core
