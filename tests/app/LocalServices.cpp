/*
 * Starts both doubles, each on its own subfolder, and joins their certificates into one file that
 * a client can trust.
 */
#include "app/LocalServices.h"

#include <fstream>
#include <sstream>

#include "platform/Clock.h"

namespace tindrel::testing {

namespace {

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

LocalServices::LocalServices(const std::filesystem::path& stateFolder,
                             const std::filesystem::path& runtimeFolder)
    : relay_(stateFolder / "relay"),
      account_(platform::systemClock(), stateFolder / "account"),
      caFile_(runtimeFolder / "local-services-ca.pem") {
  AccountServiceDouble::Entitlement entitlement;
  // One entitlement feeds both calls below, so the allowance is worked out from the plan the
  // account reports.
  entitlement.expiresAtMs = 4102444800000;  // 2100-01-01
  account_.setEntitlement(entitlement);
  account_.setAllowance(AccountServiceDouble::Allowance::of(entitlement));
  std::ofstream out(caFile_, std::ios::binary | std::ios::trunc);
  // The newline keeps the second certificate's opening line separate when the first file ends
  // without one.
  out << readAll(relay_.caFile()) << '\n' << readAll(account_.caFile());
}

}  // namespace tindrel::testing
