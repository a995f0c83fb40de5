#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/PairingStore.h"

namespace tindrel::core {

// The receive codes this device made before its latest one, kept in the keychain beside it
// (they carry package secrets), so that what a sender made or sent for an earlier code still
// opens here: relay files waiting in an earlier room, cable packages made for an earlier cable
// code. A new latest code moves the one it replaces to the front of its kind's list.
class EarlierCodes {
 public:
  // Each kept relay room costs one listing request per check, and the relay lets rooms go in
  // time (a room it no longer knows is let go here too); sixteen outlast any code a sender
  // could still hold after as many new codes.
  static constexpr std::size_t kKeptWireless = 16;
  // A kept cable code costs nothing until an import, and there one header decryption per
  // package at most: enough for every code a user makes in years.
  static constexpr std::size_t kKeptCable = 100;

  explicit EarlierCodes(PairingStore& store) : store_(store) {}

  // Stores `code` as the latest of its kind (wireless: "latest-wireless", else "latest-cable"),
  // keeping the code it replaces first. Returns the codes that fell off the end of the list.
  // Throws the store's refusal; the latest code then stays as it was.
  std::vector<std::string> replaceLatest(bool wireless, const std::string& code);
  // Newest first; empty when none are kept or they cannot be read.
  std::vector<std::string> earlier(bool wireless);
  // Drops `code` from its list; a list that cannot be written keeps it.
  void forget(bool wireless, const std::string& code) noexcept;

  static std::vector<std::string> decode(const std::string& text);
  static std::string encode(const std::vector<std::string>& codes);

 private:
  static std::string latestName(bool wireless);
  static std::string listName(bool wireless);

  PairingStore& store_;
  // Each change reads the list, changes it and writes it back: two at once would lose one.
  std::mutex mutex_;
};

}  // namespace tindrel::core
