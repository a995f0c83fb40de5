/*
 * Keeps each kind of code, wireless or cable, in the store as one latest entry and one
 * newline-separated list. Replacing the latest moves the old one to the front of the list, trims
 * the list and writes it before the new latest. Replacing and forgetting hold the mutex over the
 * whole read, change and write; earlier() takes no lock itself, so both can call it while holding
 * it.
 */
#include "core/EarlierCodes.h"

#include <algorithm>

namespace tindrel::core {

std::string EarlierCodes::latestName(bool wireless) {
  return std::string(wireless ? PairingStore::kLatestWireless : PairingStore::kLatestCable);
}

std::string EarlierCodes::listName(bool wireless) {
  return std::string(wireless ? PairingStore::kEarlierWireless : PairingStore::kEarlierCable);
}

std::vector<std::string> EarlierCodes::decode(const std::string& text) {
  std::vector<std::string> codes;
  std::size_t position = 0;
  while (position < text.size()) {
    // Without a final newline find gives npos, which min turns into the text's size; position then
    // passes the end and the loop stops.
    const std::size_t end = std::min(text.find('\n', position), text.size());
    std::string line = text.substr(position, end - position);
    if (!line.empty() && std::find(codes.begin(), codes.end(), line) == codes.end())
      codes.push_back(std::move(line));
    position = end + 1;
  }
  return codes;
}

std::string EarlierCodes::encode(const std::vector<std::string>& codes) {
  std::string text;
  for (const std::string& code : codes) {
    // A code is one line of base64url fields and dots; anything else is not kept.
    if (code.empty() || code.find_first_of("\r\n") != std::string::npos) continue;
    text += code;
    text += '\n';
  }
  return text;
}

std::vector<std::string> EarlierCodes::earlier(bool wireless) {
  const auto stored = store_.read(listName(wireless));
  if (!stored) return {};
  return decode(*stored);
}

std::vector<std::string> EarlierCodes::replaceLatest(bool wireless, const std::string& code) {
  std::lock_guard lock(mutex_);
  const auto replaced = store_.read(latestName(wireless));
  std::vector<std::string> dropped;
  if (replaced && !replaced->empty() && *replaced != code) {
    std::vector<std::string> codes = earlier(wireless);
    // The two erases keep the list free of duplicates and of the new latest: with latest B, list
    // C, A and new code A, the list becomes B, C.
    std::erase(codes, *replaced);
    codes.insert(codes.begin(), *replaced);
    std::erase(codes, code);
    const std::size_t kept = wireless ? kKeptWireless : kKeptCable;
    if (codes.size() > kept) {
      dropped.assign(codes.begin() + static_cast<std::ptrdiff_t>(kept), codes.end());
      codes.resize(kept);
    }
    // Kept before it is replaced: a failure between the two writes leaves the code in both
    // places, never in neither.
    store_.write(listName(wireless), encode(codes));
  }
  store_.write(latestName(wireless), code);
  return dropped;
}

void EarlierCodes::forget(bool wireless, const std::string& code) noexcept {
  try {
    std::lock_guard lock(mutex_);
    std::vector<std::string> codes = earlier(wireless);
    if (std::erase(codes, code) == 0) return;
    store_.write(listName(wireless), encode(codes));
  } catch (...) {
  }
}

}  // namespace tindrel::core
