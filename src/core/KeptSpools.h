#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "formats/DurableFiles.h"
#include "platform/Bytes.h"
#include "platform/keychain/Keychain.h"

namespace tindrel::core {

// The secrets of local receivers' spools, kept so that packages committed to a spool can still
// be opened after the run that received them ended, by a quit or a kill, before it opened them.
// Each spool's package secret is one keychain item (the pairing store's service, the account
// "spool-" + the spool folder's UUID), and nowhere else: never a file, a log line or a command
// line. The item goes once its spool is gone.
class KeptSpools {
 public:
  static constexpr std::string_view kAccountPrefix = "spool-";
  // An empty file in a spool whose secret the keychain refused to keep: a later start then knows
  // its packages cannot be opened, whatever the keychain answers by then.
  static constexpr std::string_view kUnkeptMarker = ".secret-not-kept";

  explicit KeptSpools(platform::keychain::Keychain& keychain) : keychain_(keychain) {}

  // The keychain account of `spool`; nothing for a folder that is not named as a spool.
  static std::optional<std::string> accountOf(const std::filesystem::path& spool);

  // Keeps the secret of `spool`; throws the keychain's refusal.
  void keep(const std::filesystem::path& spool, const platform::Key256& secret);
  // The secret kept for `spool`; nothing when there is none, it cannot be read, or it is not a
  // key.
  std::optional<platform::Key256> secretOf(const std::filesystem::path& spool) noexcept;
  // An item that cannot be removed only costs a look at the next start.
  void forget(const std::filesystem::path& spool) noexcept;

  // Notes in `spool` that its secret is not kept, or no longer so; a note that cannot be
  // written or removed is logged.
  static void markUnkept(const std::filesystem::path& spool) noexcept;
  static void clearUnkept(const std::filesystem::path& spool) noexcept;

  // What opening the spools an earlier run left came to.
  struct Opened {
    std::size_t files = 0;    // restored
    std::size_t refused = 0;  // packages that failed verification, deleted
    std::size_t kept = 0;     // spools left for the next start
    // Packages in spools whose secret is not kept (never kept, or its item gone or malformed):
    // nothing can ever open them. Those spools stay until removeSpools(), so they are told
    // before they go.
    std::size_t unopenable = 0;
    std::vector<std::filesystem::path> unopenableSpools;
  };

  // The spool folders in `work` but those in `skip` (a running engine's own).
  static std::vector<std::filesystem::path> spoolsIn(const std::filesystem::path& work,
                                                     const std::set<std::filesystem::path>& skip);

  // Opens what `spools` hold into `receivedFolder`, as a check opens a spool: `beforeDiscard`
  // hears of each restored file before its package is deleted, and a package that fails
  // verification is deleted. A folder and its secret go once no package is left in it; a spool
  // without a secret goes at once when it holds no package, and is listed as unopenable when it
  // does. What could not be opened for now (a file that could not be written, a keychain that
  // refused to read a secret that may be there) stays, with its secret, for the next start.
  Opened openSpools(const std::vector<std::filesystem::path>& spools,
                    const std::filesystem::path& receivedFolder,
                    const std::function<void(const std::filesystem::path&)>& beforeDiscard,
                    const formats::DurableSync& sync = formats::durableFilesUnder);

  // Removes the spools and their items for good.
  void removeSpools(const std::vector<std::filesystem::path>& spools) noexcept;

 private:
  enum class Lookup { kept, absent, unreadable };
  // The kept secret, or why there is none: an item that is missing or is not a key is absent;
  // a keychain that refused to answer leaves it unknown.
  Lookup lookUp(const std::filesystem::path& spool, std::optional<platform::Key256>& secret);

  platform::keychain::Keychain& keychain_;
};

}  // namespace tindrel::core
