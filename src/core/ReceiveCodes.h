#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/PairingStore.h"
#include "core/RelayCheck.h"
#include "formats/PairCode.h"
#include "platform/Bytes.h"

namespace tindrel::core {

// Which of this device's receive codes: the wireless one (a relay room or a local receiver) or
// the cable one.
enum class CodeKind { wireless, cable };

// This device's receive codes, the one owner of them: the latest code of each kind and those
// made before it, kept in the keychain beside it (they carry package secrets), so that what a
// sender made or sent for an earlier code still opens here: relay files waiting in an earlier
// room, cable packages made for an earlier cable code. It hands out parsed codes and decides
// which relay rooms a check lists, which it keeps and which it lets go.
//
// Every step that writes a list back reads it first with a lookup that fails when the keychain
// does: a failed read is never taken for an empty list, so no kept code is ever lost to one.
class ReceiveCodes {
 public:
  // Each kept relay room costs one listing request per check, and the relay lets rooms go in
  // time (a room it no longer knows is let go here too); sixteen outlast any code a sender
  // could still hold after as many new codes.
  static constexpr std::size_t kKeptWireless = 16;
  // A relay code pushed off the kept ones stays behind them until a check has listed its room
  // once more and every file waiting there arrived; only then is the room let go. This many wait
  // at most: codes pushed off beyond them (that many new codes without one check between) are
  // let go at once, so the list, and the listings of a check, stay bounded.
  static constexpr std::size_t kLeavingWireless = 16;
  // A kept cable code costs nothing until an import, and there one header decryption per
  // package at most: enough for every code a user makes in years.
  static constexpr std::size_t kKeptCable = 100;

  explicit ReceiveCodes(PairingStore& store) : store_(store) {}
  ReceiveCodes(const ReceiveCodes&) = delete;
  ReceiveCodes& operator=(const ReceiveCodes&) = delete;

  // The latest code of `kind`, parsed: nothing when none is stored, the keychain cannot read
  // it, it does not parse or is of the other kind, or (a relay code) its room's receiver key is
  // missing or malformed, since files sent to such a code could never be fetched.
  std::optional<formats::PairCode> latest(CodeKind kind);

  // The room of `code` as a check lists it, when `code` is the latest relay code and its room's
  // receiver key is there; nothing otherwise (a cable code, a code made on another device, an
  // earlier code of this one).
  std::optional<RelayRoom> currentRoom(const formats::PairCode& code);

  // Stores `code` as the latest relay code, keeping the one it replaces first among the earlier
  // ones; the room of a code pushed off beyond the leaving ones is let go. Throws when the
  // keychain cannot read or write the codes; they then all stay as they were.
  void storeRelayCode(const std::string& code);
  // The same for a new cable code.
  void storeCableCode(const std::string& code);

  // The secrets of the earlier cable codes, newest first; none when they cannot be read.
  std::vector<platform::Key256> earlierCableSecrets();

  // The rooms of the earlier relay codes that a check of `current` lists after it, each once,
  // newest first; those pushed off the kept ones are marked `leaving`. A room without its
  // receiver key cannot be listed: a kept one stays, in case the keychain finds the key again; a
  // leaving one whose key is surely gone is let go here. Throws when the keychain cannot read
  // the earlier codes.
  std::vector<RelayRoom> earlierRooms(const formats::PairCode& current);

  // After a check of `current`: lets go of `rooms` (ones the relay no longer knows, leaving ones
  // whose files all arrived), never the current room nor that of a code made meanwhile, nor a
  // kept room that was not named. A room whose code cannot be read safely stays for the next
  // check. Never fails.
  void letGo(const std::vector<std::string>& rooms, const formats::PairCode& current) noexcept;

  // The stored codes of `kind` made before its latest, newest first, leaving ones included.
  // Throws when the keychain cannot read them.
  std::vector<std::string> earlier(CodeKind kind);

  static std::vector<std::string> decode(const std::string& text);
  static std::string encode(const std::vector<std::string>& codes);

 private:
  static std::string latestName(CodeKind kind);
  static std::string listName(CodeKind kind);
  // Stores `code` as the latest of `kind`; returns the codes that fell off for good.
  std::vector<std::string> replaceLatest(CodeKind kind, const std::string& code);
  // Drops the codes of `room` from the earlier relay codes and removes its markers and key, but
  // no marker that a room in `kept` may own. The caller holds mutex_.
  void letGoOfRoom(const std::string& room, const std::vector<std::string>& kept);
  // The rooms this device still checks: the latest relay code's and the earlier ones', but not
  // `leaving`. Throws when the keychain cannot read them.
  std::vector<std::string> keptRooms(const std::vector<std::string>& leaving);

  PairingStore& store_;
  // Each change reads a list, changes it and writes it back: two at once would lose one.
  std::mutex mutex_;
};

}  // namespace tindrel::core
