// The window's allowance refresh against the account-service double on loopback.
#include <gtest/gtest.h>

#include <QSettings>
#include <QString>
#include <QUrl>
#include <memory>
#include <string>

#include "account/double/AccountServiceDouble.h"
#include "account/link/AwaitTask.h"
#include "account/link/DeviceSecretKeychain.h"
#include "account/link/MacAccount.h"
#include "app/AppTestSupport.h"
#include "app/ports/PlainTransferPort.h"
#include "app/window/TindrelWindow.h"
#include "support/GateKeychain.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

namespace tindrel::app {
namespace {

using tindrel::testing::waitUntil;

constexpr char kAllowanceStatusPath[] = "/api/tindrel/allowance/status";

// Fault: the window's first allowance refresh went out before the account had read the device
// secret from the keychain, so it asked without one and a linked computer showed that a link was
// required.
TEST(WindowAllowance, TheFirstRefreshWaitsForTheAccountsKeychainRead) {
  QSettings().clear();
  tindrel::testing::ManualClock clock;
  tindrel::testing::AccountServiceDouble service(clock);
  const account::MacDeviceAccountAPI api(
      account::AccountEnvironment::production,
      QUrl(QString::fromStdString(service.deviceLinkBase())),
      {service.client(), &clock, [] { return QStringLiteral("Lab"); }});
  const auto link = tindrel::testing::awaitTask(api.start()).get();
  ASSERT_TRUE(service.approve(link.userCode.toStdString()));
  const std::string secret = link.deviceSecret.toStdString();
  // A keyring slower than any reply: the account's read waits until the test lets it through.
  auto keychain = std::make_shared<tindrel::testing::GateKeychain>();
  // A failed assertion below must not leave the account's worker waiting for good.
  const std::shared_ptr<void> releaseAtEnd(nullptr,
                                           [keychain](void*) { keychain->releaseReads(); });
  keychain->write(account::DeviceSecretKeychain::kService, "Production", secret);
  keychain->holdReads();

  account::MacAccount account(api, keychain, clock);
  ASSERT_TRUE(keychain->waitForReads(1));
  tindrel::testing::TempDir dir;
  QSettings settings(QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat);
  PlainTransferPort port;
  TindrelWindow window(&port, &account, &settings);
  keychain->releaseReads();

  ASSERT_TRUE(waitUntil([&] {
    return account.allowance()->state().kind == account::MacAllowanceState::Kind::available;
  }));
  EXPECT_TRUE(account.linked());
  const auto asked = service.requestsTo(kAllowanceStatusPath);
  ASSERT_FALSE(asked.empty());
  for (const auto& request : asked) {
    EXPECT_NE(request.body.find(secret), std::string::npos)
        << "a status request went out without the device secret: " << request.body;
  }
}

}  // namespace
}  // namespace tindrel::app
