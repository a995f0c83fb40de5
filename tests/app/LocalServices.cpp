#include "app/LocalServices.h"

#include <fstream>
#include <sstream>

#include "platform/Clock.h"

namespace tindrel::testing {

namespace {

// The account double numbers its codes K1001, K1002, … in the order it hands them out.
constexpr int kFirstCodeNumber = 1001;
constexpr int kCodesAhead = 64;

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

LocalServices::LocalServices(const std::filesystem::path& folder)
    : account_(platform::systemClock()), caFile_(folder / "local-services-ca.pem") {
  AccountServiceDouble::Entitlement entitlement;
  entitlement.expiresAtMs = 4102444800000;  // 2100-01-01
  account_.setEntitlement(entitlement);
  account_.setAllowance(AccountServiceDouble::Allowance::of(entitlement));
  std::ofstream out(caFile_, std::ios::binary | std::ios::trunc);
  out << readAll(relay_.caFile()) << '\n' << readAll(account_.caFile());
}

int LocalServices::approvePendingCodes() {
  int approved = 0;
  for (int n = kFirstCodeNumber + approvedUpTo_; n < kFirstCodeNumber + approvedUpTo_ + kCodesAhead;
       ++n) {
    if (!account_.approve("K" + std::to_string(n))) {
      break;
    }
    ++approved;
  }
  approvedUpTo_ += approved;
  return approved;
}

}  // namespace tindrel::testing
