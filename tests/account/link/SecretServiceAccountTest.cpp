/*
 * Takes one device link through its whole life with a real Secret Service as the store. A first
 * MacAccount starts the link, the service double approves it, and the account is destroyed; a
 * second MacAccount on the same keychain must then come up linked and remove the entry. Both
 * accounts share the API object, the clock, the keychain and the default QSettings.
 */
#include <gtest/gtest.h>

#include <QSettings>
#include <QString>
#include <QUrl>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "account/double/AccountServiceDouble.h"
#include "account/link/AwaitTask.h"
#include "account/link/DeviceSecretKeychain.h"
#include "account/link/MacAccount.h"
#include "platform/keychain/SecretServiceKeychain.h"
#include "support/ManualClock.h"

namespace tindrel::account {
namespace {

using testing::awaitTask;

// Reaches a real Secret Service only inside run-with-secret-service, which sets
// TINDREL_PRIVATE_SECRET_SERVICE; elsewhere it skips, because the service reachable there would
// be the developer's own keyring.
TEST(AccountSecretService, DeviceSecretIsKeptAcrossRunsAndDeletedWithTheLink) {
  if (std::getenv("TINDREL_PRIVATE_SECRET_SERVICE") == nullptr)
    GTEST_SKIP() << "no private Secret Service (run-with-secret-service sets one up)";
  // The private folders last for the whole process, so settings from an earlier test could still
  // be there.
  QSettings().clear();
  testing::ManualClock clock;
  testing::AccountServiceDouble service(clock);
  const MacDeviceAccountAPI api(AccountEnvironment::sandbox,
                                QUrl(QString::fromStdString(service.deviceLinkBase())),
                                {service.client(), &clock, {}});
  const auto keychain = std::make_shared<platform::keychain::SecretServiceKeychain>();
  // A run that stopped before unlinking can leave its entry behind, and the check for an unlinked
  // start needs it gone.
  keychain->remove(DeviceSecretKeychain::kService, "Sandbox");

  {
    // The scope destroys this account before nextRun is built, so nextRun has to rely on stored
    // state.
    MacAccount account(api, keychain, clock);
    awaitTask(account.keychainRead());
    ASSERT_FALSE(account.linked());
    awaitTask(account.startLink());
    ASSERT_TRUE(account.link().has_value());
    // Copied while the link is pending, so the stored value is compared with the secret the link
    // began with.
    const std::string secret = account.link()->deviceSecret.toStdString();
    service.approve(account.link()->userCode.toStdString());
    awaitTask(account.refresh(false));
    ASSERT_TRUE(account.linked());
    EXPECT_TRUE(account.credentialRemembered());
    EXPECT_EQ(keychain->read(DeviceSecretKeychain::kService, "Sandbox"), secret);
  }

  MacAccount nextRun(api, keychain, clock);
  awaitTask(nextRun.keychainRead());
  EXPECT_TRUE(nextRun.linked());
  awaitTask(nextRun.unlink());
  EXPECT_FALSE(nextRun.linked());
  EXPECT_EQ(keychain->read(DeviceSecretKeychain::kService, "Sandbox"), std::nullopt);
}

}  // namespace
}  // namespace tindrel::account
