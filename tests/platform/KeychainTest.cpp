/*
 * Runs one table of scripted writes and removes against two keychain implementations, so both are
 * held to the same contract. Each case ends in a single read whose result is compared with the
 * expected one. The in-memory half gets a new object per case. The Secret Service half skips
 * without its environment variable and has to remove leftovers first, because its storage persists
 * between cases. Two separate tests cover what the table cannot express: a keychain that refuses
 * calls, and a secret with an embedded NUL.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/keychain/SecretServiceKeychain.h"
#include "support/InMemoryKeychain.h"

namespace tindrel::platform::keychain {
namespace {

// The cases use this name and the same name with ".other" appended; the Secret Service test clears
// exactly these two.
const std::string kService = "com.harrowmead.tindrel.pairing.test";

// For a remove the secret is ignored, so the table passes an empty string there.
struct Step {
  enum class Kind { write, remove } kind;
  std::string service;
  std::string account;
  std::string secret;
};

// An expected value of nullopt means the read finds no item, which differs from an item holding an
// empty string. The name also becomes part of the gtest name, so it must be unique and use only
// letters, digits and underscores.
struct ContractCase {
  std::string name;
  std::vector<Step> steps;
  std::string readService;
  std::string readAccount;
  std::optional<std::string> expected;
};

const std::vector<ContractCase>& contractCases() {
  using K = Step::Kind;
  // A case that touches a third service also needs that service in the clean-up loop of the Secret
  // Service test, or its items carry over into later cases.
  static const std::vector<ContractCase> cases = {
      {"MissingItemReadsAsNothing", {}, kService, "installation", std::nullopt},
      {"WrittenItemReadsBack",
       {{K::write, kService, "installation", "key-one"}},
       kService,
       "installation",
       "key-one"},
      // A second add of the same service and account must update, not fail or duplicate.
      {"SecondWriteReplacesTheFirst",
       {{K::write, kService, "latest-cable", "first"},
        {K::write, kService, "latest-cable", "second"}},
       kService,
       "latest-cable",
       "second"},
      {"AccountsAreSeparate",
       {{K::write, kService, "receiver-a", "a"}, {K::write, kService, "receiver-b", "b"}},
       kService,
       "receiver-a",
       "a"},
      {"ServicesAreSeparate",
       {{K::write, kService + ".other", "installation", "other"}},
       kService,
       "installation",
       std::nullopt},
      {"RemovedItemReadsAsNothing",
       {{K::write, kService, "installation", "key"}, {K::remove, kService, "installation", ""}},
       kService,
       "installation",
       std::nullopt},
      {"RemovingAMissingItemIsNoError",
       {{K::remove, kService, "never-written", ""}},
       kService,
       "never-written",
       std::nullopt},
      {"RemoveLeavesOtherAccounts",
       {{K::write, kService, "receiver-a", "a"},
        {K::write, kService, "receiver-b", "b"},
        {K::remove, kService, "receiver-b", ""}},
       kService,
       "receiver-a",
       "a"},
      {"Utf8SecretKeepsItsBytes",
       {{K::write, kService, "latest-wireless", "Gr\xc3\xbc\xc3\x9f\x65 \xe2\x9c\x93"}},
       kService,
       "latest-wireless",
       "Gr\xc3\xbc\xc3\x9f\x65 \xe2\x9c\x93"},
  };
  return cases;
}

// gtest finds this by argument-dependent lookup; without it a failing case would be printed as raw
// bytes.
void PrintTo(const ContractCase& contract, std::ostream* out) { *out << contract.name; }

// Nothing is caught here, so a step that throws fails the test. RemovingAMissingItemIsNoError
// depends on that.
void runContract(Keychain& keychain, const ContractCase& contract) {
  for (const Step& step : contract.steps) {
    if (step.kind == Step::Kind::write) {
      keychain.write(step.service, step.account, step.secret);
    } else {
      keychain.remove(step.service, step.account);
    }
  }
  EXPECT_EQ(keychain.read(contract.readService, contract.readAccount), contract.expected);
}

// Duplicates are left in: RemoveLeavesOtherAccounts yields receiver-a, receiver-a, receiver-b,
// receiver-b. That does no harm, as removing a missing item is itself required to be no error.
std::vector<std::string> accountsUsed(const ContractCase& contract) {
  std::vector<std::string> accounts{contract.readAccount};
  for (const Step& step : contract.steps) accounts.push_back(step.account);
  return accounts;
}

class InMemoryKeychainContract : public ::testing::TestWithParam<ContractCase> {};

TEST_P(InMemoryKeychainContract, Holds) {
  testing::InMemoryKeychain keychain;
  runContract(keychain, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, InMemoryKeychainContract, ::testing::ValuesIn(contractCases()),
                         [](const auto& info) { return info.param.name; });

TEST(InMemoryKeychain, RefusingKeychainThrowsOnEveryCallAndKeepsItems) {
  testing::InMemoryKeychain keychain;
  keychain.write(kService, "installation", "kept");
  keychain.setRefusing(true);
  EXPECT_THROW(keychain.read(kService, "installation"), KeychainError);
  // A different secret is offered here so that the final read can tell a refused write from one
  // that threw but still stored its value.
  EXPECT_THROW(keychain.write(kService, "installation", "new"), KeychainError);
  EXPECT_THROW(keychain.remove(kService, "installation"), KeychainError);
  keychain.setRefusing(false);
  EXPECT_EQ(keychain.read(kService, "installation"), "kept");
}

// Reaches a real Secret Service only inside tests/platform/run-with-secret-service, which sets
// TINDREL_PRIVATE_SECRET_SERVICE; elsewhere these tests skip, because the service reachable there
// would be the developer's own keyring.
std::unique_ptr<SecretServiceKeychain> privateSecretService() {
  // Only the presence of the variable counts, not its value. The null result leaves skipping to
  // the caller, since GTEST_SKIP has to return from the test body itself.
  if (std::getenv("TINDREL_PRIVATE_SECRET_SERVICE") == nullptr) return nullptr;
  // Inside the wrapper an unreachable service is a failure of the setup, not a reason to skip.
  return std::make_unique<SecretServiceKeychain>();
}

class SecretServiceKeychainContract : public ::testing::TestWithParam<ContractCase> {};

TEST_P(SecretServiceKeychainContract, Holds) {
  const auto keychain = privateSecretService();
  if (!keychain) GTEST_SKIP() << "no private Secret Service (run-with-secret-service sets one up)";
  const ContractCase& contract = GetParam();
  // The collection outlives a single case, so every case starts from its own clean slate.
  for (const std::string& service : {kService, kService + ".other"}) {
    // Clears each account under both services, because ServicesAreSeparate writes to the ".other"
    // one.
    for (const std::string& account : accountsUsed(contract)) keychain->remove(service, account);
  }
  runContract(*keychain, contract);
}

INSTANTIATE_TEST_SUITE_P(Cases, SecretServiceKeychainContract, ::testing::ValuesIn(contractCases()),
                         [](const auto& info) { return info.param.name; });

TEST(SecretServiceKeychain, SecretWithNulIsRejectedRatherThanCut) {
  const auto keychain = privateSecretService();
  if (!keychain) GTEST_SKIP() << "no private Secret Service (run-with-secret-service sets one up)";
  // The explicit length of 5 keeps the bytes after the NUL; built from the literal alone, the
  // string would end after "ab". The read that follows shows that no shortened "ab" was stored
  // either.
  EXPECT_THROW(keychain->write(kService, "nul", std::string("ab\0cd", 5)), std::invalid_argument);
  EXPECT_EQ(keychain->read(kService, "nul"), std::nullopt);
}

}  // namespace
}  // namespace tindrel::platform::keychain
