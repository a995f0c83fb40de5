#include "core/ReceiveCodes.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "formats/PairCode.h"
#include "platform/Log.h"

namespace tindrel::core {

namespace {

std::optional<std::string> roomOf(const std::string& text) {
  try {
    return formats::PairCode::parse(text).room;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The relay rooms of those codes that have one.
std::vector<std::string> roomsOf(const std::vector<std::string>& codes) {
  std::vector<std::string> rooms;
  for (const std::string& text : codes) {
    if (auto room = roomOf(text)) rooms.push_back(std::move(*room));
  }
  return rooms;
}

bool contains(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

}  // namespace

std::string ReceiveCodes::latestName(CodeKind kind) {
  return std::string(kind == CodeKind::wireless ? PairingStore::kLatestWireless
                                                : PairingStore::kLatestCable);
}

std::string ReceiveCodes::listName(CodeKind kind) {
  return std::string(kind == CodeKind::wireless ? PairingStore::kEarlierWireless
                                                : PairingStore::kEarlierCable);
}

std::vector<std::string> ReceiveCodes::decode(const std::string& text) {
  std::vector<std::string> codes;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t end = std::min(text.find('\n', position), text.size());
    std::string line = text.substr(position, end - position);
    if (!line.empty() && !contains(codes, line)) codes.push_back(std::move(line));
    position = end + 1;
  }
  return codes;
}

std::string ReceiveCodes::encode(const std::vector<std::string>& codes) {
  std::string text;
  for (const std::string& code : codes) {
    // A code is one line of base64url fields and dots; anything else is not kept.
    if (code.empty() || code.find_first_of("\r\n") != std::string::npos) continue;
    text += code;
    text += '\n';
  }
  return text;
}

std::vector<std::string> ReceiveCodes::earlier(CodeKind kind) {
  const auto stored = store_.lookup(listName(kind));
  if (!stored) return {};
  return decode(*stored);
}

std::optional<formats::PairCode> ReceiveCodes::latest(CodeKind kind) {
  const auto stored = store_.read(latestName(kind));
  if (!stored) return std::nullopt;
  try {
    auto code = formats::PairCode::parse(*stored);
    if (code.isWireless() != (kind == CodeKind::wireless)) return std::nullopt;
    // A relay code whose receiver key is gone from the keychain, or was stored damaged, can
    // never be checked: offered, it would collect files that never arrive.
    if (code.room) {
      const auto key = store_.read(PairingStore::receiverName(*code.room));
      if (!key || !formats::isKeyText(*key)) return std::nullopt;
    }
    return code;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<RelayRoom> ReceiveCodes::currentRoom(const formats::PairCode& code) {
  const auto latestCode = latest(CodeKind::wireless);
  if (!latestCode || latestCode->full != code.full || !code.room) return std::nullopt;
  const auto key = store_.read(PairingStore::receiverName(*code.room));
  if (!key || !formats::isKeyText(*key)) return std::nullopt;
  return RelayRoom{*code.room, *key, code.secret, true};
}

std::vector<std::string> ReceiveCodes::replaceLatest(CodeKind kind, const std::string& code) {
  // Both lookups fail rather than read as nothing when the keychain fails: the code they
  // replace, and the list it joins, are written back below.
  const auto replaced = store_.lookup(latestName(kind));
  std::vector<std::string> dropped;
  if (replaced && !replaced->empty() && *replaced != code) {
    std::vector<std::string> codes = earlier(kind);
    std::erase(codes, *replaced);
    codes.insert(codes.begin(), *replaced);
    std::erase(codes, code);
    const std::size_t bound =
        kind == CodeKind::wireless ? kKeptWireless + kLeavingWireless : kKeptCable;
    if (codes.size() > bound) {
      dropped.assign(codes.begin() + static_cast<std::ptrdiff_t>(bound), codes.end());
      codes.resize(bound);
    }
    // Kept before it is replaced: a failure between the two writes leaves the code in both
    // places, never in neither.
    store_.write(listName(kind), encode(codes));
  }
  store_.write(latestName(kind), code);
  return dropped;
}

void ReceiveCodes::storeRelayCode(const std::string& code) {
  std::lock_guard lock(mutex_);
  const std::vector<std::string> dropped = replaceLatest(CodeKind::wireless, code);
  if (dropped.empty()) return;
  // The code is stored by now: what follows only tidies, and never fails the new code.
  try {
    const std::vector<std::string> going = roomsOf(dropped);
    std::vector<std::string> kept = keptRooms(going);
    for (const std::string& room : going) letGoOfRoom(room, kept);
    platform::log(platform::LogCategory::engine, platform::LogLevel::info,
                  "codes: let go of " + std::to_string(going.size()) +
                      " relay rooms no check listed after they were pushed off");
  } catch (const std::exception&) {
    // A room not let go keeps only its key in the keychain; nothing lists it again.
  }
}

void ReceiveCodes::storeCableCode(const std::string& code) {
  std::lock_guard lock(mutex_);
  replaceLatest(CodeKind::cable, code);
}

std::vector<platform::Key256> ReceiveCodes::earlierCableSecrets() {
  std::vector<platform::Key256> secrets;
  std::vector<std::string> codes;
  try {
    codes = earlier(CodeKind::cable);
  } catch (const std::exception&) {
    return secrets;
  }
  for (const std::string& text : codes) {
    try {
      const auto parsed = formats::PairCode::parse(text);
      if (parsed.isCable()) secrets.push_back(parsed.secret);
    } catch (const std::exception&) {
    }
  }
  return secrets;
}

std::vector<RelayRoom> ReceiveCodes::earlierRooms(const formats::PairCode& current) {
  std::vector<RelayRoom> rooms;
  std::vector<std::string> keyless;
  const std::vector<std::string> codes = earlier(CodeKind::wireless);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    std::optional<formats::PairCode> parsed;
    try {
      parsed = formats::PairCode::parse(codes[i]);
    } catch (const std::exception&) {
      continue;
    }
    if (!parsed->room || parsed->room == current.room) continue;
    const std::string& room = *parsed->room;
    const bool listed = std::any_of(rooms.begin(), rooms.end(),
                                    [&](const RelayRoom& other) { return other.room == room; });
    if (listed || contains(keyless, room)) continue;
    const bool leaving = i >= kKeptWireless;
    std::optional<std::string> key;
    try {
      key = store_.lookup(PairingStore::receiverName(room));
    } catch (const std::exception&) {
      // The keychain may find the key again at the next check.
      continue;
    }
    if (!key || !formats::isKeyText(*key)) {
      // A kept code stays, in case the key comes back; a leaving one had its last chance.
      if (leaving) keyless.push_back(room);
      continue;
    }
    RelayRoom entry{room, *key, parsed->secret, false};
    entry.leaving = leaving;
    rooms.push_back(std::move(entry));
  }
  if (!keyless.empty()) letGo(keyless, current);
  return rooms;
}

std::vector<std::string> ReceiveCodes::keptRooms(const std::vector<std::string>& going) {
  std::vector<std::string> kept;
  if (const auto latest = store_.lookup(latestName(CodeKind::wireless))) {
    if (auto room = roomOf(*latest)) kept.push_back(std::move(*room));
  }
  for (std::string& room : roomsOf(earlier(CodeKind::wireless))) {
    if (!contains(going, room)) kept.push_back(std::move(room));
  }
  return kept;
}

void ReceiveCodes::letGo(const std::vector<std::string>& rooms,
                         const formats::PairCode& current) noexcept {
  if (rooms.empty()) return;
  try {
    std::lock_guard lock(mutex_);
    // Never the checked code's room, nor that of a code made while the check ran.
    std::vector<std::string> kept = keptRooms(rooms);
    if (current.room) kept.push_back(*current.room);
    for (const std::string& room : rooms) letGoOfRoom(room, kept);
  } catch (const std::exception&) {
    // What could not be read safely is let go at a later check.
  }
}

void ReceiveCodes::letGoOfRoom(const std::string& room, const std::vector<std::string>& kept) {
  if (contains(kept, room)) return;
  try {
    std::vector<std::string> codes = earlier(CodeKind::wireless);
    const auto removed = std::erase_if(
        codes, [&room](const std::string& text) { return roomOf(text) == std::optional(room); });
    if (removed > 0) store_.write(listName(CodeKind::wireless), encode(codes));
  } catch (const std::exception&) {
    // The code stays listed, and with it its key and markers: the room is let go again later.
    return;
  }
  // Marker names join room and file id with "-", which both may hold: a kept room whose name
  // continues this one's keeps every marker that could be its own.
  std::vector<std::string> spared;
  for (const std::string& other : kept) {
    spared.push_back(PairingStore::openedName(other, ""));
    spared.push_back(PairingStore::refusedName(other, ""));
  }
  store_.removeMarkers(PairingStore::openedName(room, ""), spared);
  store_.removeMarkers(PairingStore::refusedName(room, ""), spared);
  try {
    store_.removeReceiverKey(room);
  } catch (const std::exception&) {
    // A key left behind only takes room in the keychain; nothing lists it again.
  }
}

}  // namespace tindrel::core
