/*
 * Stores small named text values in one of two places chosen by name: isCredential sends a name to
 * the keychain, and other names become files in the pairing folder. lookup does the reading and
 * moves a credential found in a file into the keychain, while read wraps it and turns failures
 * into an absent value. Markers are replaced through a staged file and a rename. The name builders
 * supply the prefixes that isCredential and removeMarkers match on.
 */
#include "core/PairingStore.h"

#include <errno.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "formats/FileUtilities.h"
#include "formats/FileWriteError.h"
#include "formats/Unicode.h"
#include "formats/Uuid.h"

namespace tindrel::core {
namespace fs = std::filesystem;

namespace {

bool isUtf8(const std::string& text) { return formats::decodeUtf8(text).has_value(); }

}  // namespace

PairingStore::PairingStore(fs::path workFolder, platform::keychain::Keychain& keychain)
    : work_(std::move(workFolder)), keychain_(keychain) {}

std::string PairingStore::receiverName(std::string_view room) {
  return std::string(kReceiverPrefix) + std::string(room);
}

std::string PairingStore::openedName(std::string_view room, std::string_view fileID) {
  return std::string(kOpenedPrefix) + std::string(room) + "-" + std::string(fileID);
}

std::string PairingStore::refusedName(std::string_view room, std::string_view fileID) {
  return std::string(kRefusedPrefix) + std::string(room) + "-" + std::string(fileID);
}

// Opened and refused names are absent here, which makes them plain files. A new name that holds a
// secret has to be added, or write would put it on disk in the clear.
bool PairingStore::isCredential(std::string_view name) {
  return name == kInstallation || name == kLatestWireless || name == kLatestCable ||
         name == kEarlierWireless || name == kEarlierCable || name.starts_with(kReceiverPrefix);
}

fs::path PairingStore::fileOf(const std::string& name) const {
  // Names are built from relay identifiers, which are checked before use; a name that could
  // leave the folder is refused all the same.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    throw std::invalid_argument("not a pairing store name");
  }
  return work_ / kFolderName / name;
}

std::optional<std::string> PairingStore::readFile(const std::string& name) const {
  std::ifstream in(fileOf(name), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An empty file yields an empty string, which is distinct from no value.
  if (in.bad() || !isUtf8(text)) return std::nullopt;
  return text;
}

// A name that fileOf rejects also ends as no value here, because the outer catch takes its
// exception.
std::optional<std::string> PairingStore::read(const std::string& name) {
  try {
    if (!isCredential(name)) return readFile(name);
    try {
      return lookup(name);
    } catch (const platform::keychain::KeychainError&) {
      // A keychain that refuses the lookup still leaves a plain file readable.
    }
    return readFile(name);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> PairingStore::lookup(const std::string& name) {
  if (!isCredential(name)) return readFile(name);
  const std::string service(kKeychainService);
  if (auto value = keychain_.read(service, name)) {
    // A keychain value that is not UTF-8 ends the lookup, so a plain file of the same name is not
    // consulted.
    if (isUtf8(*value)) return value;
    return std::nullopt;
  }
  auto text = readFile(name);
  if (!text) return std::nullopt;
  try {
    // The keychain write comes first: if it throws, the removal is skipped and the value still
    // exists in the file.
    keychain_.write(service, name, *text);
    formats::removeItemQuietly(fileOf(name));
  } catch (const platform::keychain::KeychainError&) {
    // The file stays; moving it is tried again on the next read.
  }
  return text;
}

void PairingStore::write(const std::string& name, const std::string& value) {
  // Resolved before the branch so that a bad name throws before the keychain is touched.
  const fs::path file = fileOf(name);
  if (isCredential(name)) {
    keychain_.write(std::string(kKeychainService), name, value);
    // A leftover file would hold an outdated value, which read falls back to when the keychain
    // refuses a lookup.
    formats::removeItemQuietly(file);
    return;
  }
  formats::createPrivateDirectory(file.parent_path());
  // Written beside the marker and moved over it, so a reader sees the old or the new value.
  const fs::path staged = file.parent_path() / ("." + name + "-" + formats::newUuidHex());
  {
    std::ofstream out(staged, std::ios::binary | std::ios::trunc);
    out << value;
    // A short value can sit in the stream's buffer, so a full disk may show only after this flush.
    // The enclosing scope then closes the file before the rename.
    out.flush();
    if (!out) {
      // Taken before the removal, which may set errno again: the user must read why the write
      // failed (a full disk), not what the cleanup found.
      const int cause = errno != 0 ? errno : EIO;
      formats::removeItemQuietly(staged);
      throw formats::FileWriteError(cause, "write " + staged.string(), file.parent_path());
    }
  }
  std::error_code error;
  fs::rename(staged, file, error);
  if (error) {
    formats::removeItemQuietly(staged);
    throw formats::FileWriteError(error.value(), "move marker into place", file.parent_path());
  }
}

void PairingStore::removeMarker(const std::string& name) noexcept {
  try {
    if (!isCredential(name)) formats::removeItemQuietly(fileOf(name));
  } catch (const std::exception&) {
  }
}

void PairingStore::removeReceiverKey(std::string_view room) {
  const std::string name = receiverName(room);
  // Computed first so that an unusable room name throws before anything is removed. The plain file
  // has to go as well, since a later lookup would move it back into the keychain.
  const fs::path file = fileOf(name);
  keychain_.remove(std::string(kKeychainService), name);
  formats::removeItemQuietly(file);
}

void PairingStore::removeMarkers(std::string_view prefix,
                                 const std::vector<std::string>& spared) noexcept {
  // Every name starts with an empty prefix, so it would otherwise select all markers.
  if (prefix.empty()) return;
  try {
    std::error_code error;
    // Paths are collected first and deleted after the scan, so the folder does not change under
    // the iterator. If the scan stops on an error, the matches found so far are still removed.
    std::vector<fs::path> matching;
    for (fs::directory_iterator it(work_ / kFolderName, error), end; !error && it != end;
         it.increment(error)) {
      const std::string name = it->path().filename().string();
      // With prefix "opened-a-" and spared "opened-a-b-", "opened-a-1" goes and "opened-a-b-1"
      // stays. Empty spared entries are skipped because they would match every name.
      const bool isSpared = std::any_of(spared.begin(), spared.end(), [&name](const auto& other) {
        return !other.empty() && name.starts_with(other);
      });
      if (name.starts_with(prefix) && !isCredential(name) && !isSpared)
        matching.push_back(it->path());
    }
    for (const fs::path& marker : matching) formats::removeItemQuietly(marker);
  } catch (const std::exception&) {
  }
}

}  // namespace tindrel::core
