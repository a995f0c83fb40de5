/*
 * Ties each spool folder to one keychain item through the UUID in the folder's name, so that a
 * later start can open packages still lying in it. keep() stores the secret, lookUp() reads it
 * back and tells a final loss from a refusal that may pass, and openSpools() opens, lists, leaves
 * or removes the spool on that answer. The folder goes before its item, since a leftover item
 * costs little while a package without its secret is lost.
 */
#include "core/KeptSpools.h"

#include <string.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

#include "core/PackageOpening.h"
#include "core/PairingStore.h"
#include "formats/Base64Url.h"
#include "formats/FileUtilities.h"
#include "formats/PackageFormat.h"
#include "lan/LANReceiver.h"
#include "platform/Log.h"

namespace tindrel::core {
namespace fs = std::filesystem;

namespace {

// A UUID in the text form a spool folder carries: 8-4-4-4-12 uppercase hexadecimal digits.
bool isUuidText(std::string_view text) {
  static constexpr std::size_t kLength = 36;
  if (text.size() != kLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The positions follow from the group lengths: 8, then 8 + 1 + 4 = 13, 18 and 23; four hyphens
    // and 32 digits make the 36 characters.
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    // isdigit is undefined for a negative char, which a non-ASCII byte in a folder name can be,
    // hence the cast.
    if (hyphen ? c != '-'
               : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')))
      return false;
  }
  return true;
}

void logSpools(platform::LogLevel level, const std::string& message) {
  platform::log(platform::LogCategory::engine, level, message);
}

// The committed packages of a spool, by name: regular files only, so that nothing else in the
// folder can hold the others up.
std::vector<fs::path> packagesIn(const fs::path& spool) {
  std::vector<fs::path> packages;
  for (const auto& entry : fs::directory_iterator(spool)) {
    std::error_code error;
    // The entry itself is looked at, so a link with the package extension is not counted, whatever
    // it points to.
    if (entry.path().extension() == formats::package::kExtension &&
        entry.symlink_status(error).type() == fs::file_type::regular)
      packages.push_back(entry.path());
  }
  std::sort(packages.begin(), packages.end());
  return packages;
}

// A secret read back, wiped from memory however its spool's opening ends.
struct WipedSecret {
  std::optional<platform::Key256> key;
  ~WipedSecret() {
    if (key) ::explicit_bzero(key->data(), key->size());
  }
};

}  // namespace

// The name alone decides: the spool prefix is cut off, the rest must be a UUID, and kAccountPrefix
// takes the prefix's place. Without an account, keep() and forget() do nothing.
std::optional<std::string> KeptSpools::accountOf(const fs::path& spool) {
  const std::string name = spool.filename().string();
  const std::string_view prefix = lan::LANReceiver::kSpoolPrefix;
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string_view id = std::string_view(name).substr(prefix.size());
  if (!isUuidText(id)) return std::nullopt;
  return std::string(kAccountPrefix) + std::string(id);
}

void KeptSpools::keep(const fs::path& spool, const platform::Key256& secret) {
  const auto account = accountOf(spool);
  if (!account) return;
  // This text is a second copy of the key, so it is wiped both after a write and after a refusal.
  std::string text = formats::encodeBase64Url(secret);
  try {
    keychain_.write(std::string(PairingStore::kKeychainService), *account, text);
  } catch (...) {
    ::explicit_bzero(text.data(), text.size());
    throw;
  }
  ::explicit_bzero(text.data(), text.size());
}

std::optional<platform::Key256> KeptSpools::secretOf(const fs::path& spool) noexcept {
  std::optional<platform::Key256> secret;
  lookUp(spool, secret);
  return secret;
}

KeptSpools::Lookup KeptSpools::lookUp(const fs::path& spool,
                                      std::optional<platform::Key256>& secret) {
  // Cleared first, so that no early return leaves the caller holding another spool's key.
  secret.reset();
  const auto account = accountOf(spool);
  if (!account) return Lookup::absent;
  std::optional<std::string> text;
  try {
    text = keychain_.read(std::string(PairingStore::kKeychainService), *account);
  } catch (...) {
    // A refusal does not show that the item is missing; reported as absent, it would make
    // openSpools() list packages that may still be opened.
    return Lookup::unreadable;
  }
  if (!text) return Lookup::absent;
  try {
    secret = formats::decodeKey256Base64Url(*text);
  } catch (...) {
    // An item that does not decode to a key counts as missing, because asking again later would
    // not help.
    secret.reset();
  }
  ::explicit_bzero(text->data(), text->size());
  return secret ? Lookup::kept : Lookup::absent;
}

void KeptSpools::markUnkept(const fs::path& spool) noexcept {
  bool written = false;
  try {
    // Opening the stream creates the file and the end of the statement closes it; it stays empty
    // because only its existence is tested.
    written = static_cast<bool>(std::ofstream(spool / kUnkeptMarker));
  } catch (...) {
  }
  if (!written)
    logSpools(platform::LogLevel::warning, "spool: the note of an unkept secret was not written");
}

void KeptSpools::clearUnkept(const fs::path& spool) noexcept {
  std::error_code error;
  // Removing a file that is not there is no error, so clearing a spool that was never marked logs
  // nothing.
  fs::remove(spool / kUnkeptMarker, error);
  if (error)
    logSpools(platform::LogLevel::warning, "spool: the note of an unkept secret was not removed");
}

void KeptSpools::removeSpools(const std::vector<fs::path>& spools) noexcept {
  for (const fs::path& spool : spools) {
    formats::removeItemQuietly(spool);
    std::error_code error;
    // The secret goes only when the folder is known to be gone: a partly removed folder, or a
    // check that itself failed, keeps it.
    if (!fs::exists(spool, error) && !error) forget(spool);
  }
}

void KeptSpools::forget(const fs::path& spool) noexcept {
  try {
    if (const auto account = accountOf(spool))
      keychain_.remove(std::string(PairingStore::kKeychainService), *account);
  } catch (...) {
    logSpools(platform::LogLevel::warning, "spool: a kept secret could not be removed");
  }
}

std::vector<fs::path> KeptSpools::spoolsIn(const fs::path& work, const std::set<fs::path>& skip) {
  std::vector<fs::path> spools;
  std::error_code error;
  // Errors end the walk instead of throwing: a missing `work` gives an empty list, and a failure
  // midway gives the spools found until then.
  for (fs::directory_iterator it(work, error), end; !error && it != end; it.increment(error)) {
    std::error_code kind;
    if (accountOf(it->path()) && it->symlink_status(kind).type() == fs::file_type::directory &&
        !skip.count(it->path()))
      spools.push_back(it->path());
  }
  return spools;
}

KeptSpools::Opened KeptSpools::openSpools(const std::vector<fs::path>& spools,
                                          const fs::path& receivedFolder,
                                          const std::function<void(const fs::path&)>& beforeDiscard,
                                          const formats::DurableSync& sync) {
  Opened opened;
  std::error_code error;
  for (const fs::path& spool : spools) {
    try {
      WipedSecret secret;
      const Lookup lookup = lookUp(spool, secret.key);
      std::vector<fs::path> packages = packagesIn(spool);
      std::error_code noted;
      // A missing item is final with or without the marker, an unanswering keychain only with it.
      // A key that was read outweighs a marker left behind.
      const bool unkept =
          lookup == Lookup::absent || (!secret.key && fs::exists(spool / kUnkeptMarker, noted));
      if (!packages.empty() && !secret.key && unkept) {
        // Nothing can ever open them: listed, so they are told before the spool goes.
        opened.unopenable += packages.size();
        opened.unopenableSpools.push_back(spool);
        logSpools(platform::LogLevel::warning,
                  "spool: " + std::to_string(packages.size()) +
                      " packages an earlier run left cannot be opened: their secret is not kept");
        continue;
      }
      if (!packages.empty() && !secret.key) {
        // The keychain may find the secret at a later start: a committed package is never
        // deleted unopened while it might still be opened.
        ++opened.kept;
        logSpools(platform::LogLevel::warning,
                  "spool: the keychain did not answer for a spool holding packages; left in place");
        continue;
      }
      if (!packages.empty()) {
        std::vector<formats::TransferError> refused;
        try {
          // The count is added only on a normal return, but `refused` fills as packages fail. Of
          // three packages with one refused and two restored, files grows by 2 and refused by 1;
          // with all three refused the call throws, and refused still grows by 3.
          opened.files += core::openPackages(packages, *secret.key, true, receivedFolder, {}, {},
                                             {}, beforeDiscard, sync, &refused)
                              .size();
        } catch (const std::exception&) {
          // Every package refused, or one that could not be written out: what is left shows
          // below.
        }
        opened.refused += refused.size();
        // The folder is listed again because neither a return nor an exception tells whether
        // packages were left behind.
        if (!packagesIn(spool).empty()) {
          ++opened.kept;
          logSpools(platform::LogLevel::warning,
                    "spool: packages an earlier run left could not all be opened; kept for the "
                    "next start");
          continue;
        }
      }
      // Reached only with no package left, so a spool that was empty from the start goes too, even
      // when the keychain did not answer.
      formats::removeItemQuietly(spool);
      if (!fs::exists(spool, error)) forget(spool);
    } catch (const std::exception& failure) {
      ++opened.kept;
      logSpools(
          platform::LogLevel::warning,
          std::string("spool: a spool an earlier run left could not be read: ") + failure.what());
    }
  }
  return opened;
}

}  // namespace tindrel::core
