#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "account/double/AccountServiceDouble.h"
#include "relay/RelayDouble.h"

namespace tindrel::testing {

// The relay double and the account-service double on loopback, for running the application on one
// machine: one certificate file that trusts both, and every linking code the account double hands
// out approved as if the user had approved it on the phone. The account is on the 5 GB plan, and
// its allowance says so. Both keep their state in the state folder (relay/ and account/) and
// read it back when they start there again, as the deployed services do, so that the
// installations, sessions, files and account links a kept keyring or profile refers to still
// exist. The certificate, made anew at each start, goes into the runtime folder.
class LocalServices {
 public:
  LocalServices(const std::filesystem::path& stateFolder,
                const std::filesystem::path& runtimeFolder);
  // Both in one folder, for a run that keeps nothing beyond its own folder.
  explicit LocalServices(const std::filesystem::path& folder) : LocalServices(folder, folder) {}

  std::string relayOrigin() const { return relay_.origin(); }
  std::string accountServiceURL() const { return account_.deviceLinkBase(); }
  const std::filesystem::path& trustedCAFile() const { return caFile_; }

  // Approves the codes handed out so far; returns how many were newly approved.
  int approvePendingCodes() { return account_.approvePending(); }

 private:
  RelayDouble relay_;
  AccountServiceDouble account_;
  std::filesystem::path caFile_;
};

}  // namespace tindrel::testing
