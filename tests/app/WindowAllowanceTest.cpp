// The window's allowance refresh against the account-service double on loopback.
#include <gtest/gtest.h>

#include <QSettings>
#include <QString>
#include <QUrl>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "account/double/AccountServiceDouble.h"
#include "account/link/AwaitTask.h"
#include "account/link/DeviceSecretKeychain.h"
#include "account/link/MacAccount.h"
#include "app/AppTestSupport.h"
#include "app/ports/PlainTransferPort.h"
#include "app/window/TindrelWindow.h"
#include "support/InMemoryKeychain.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

namespace tindrel::app {
namespace {

using tindrel::testing::waitUntil;

constexpr char kAllowanceStatusPath[] = "/api/tindrel/allowance/status";

// A keyring slower than any reply: reads wait until the test lets them through.
class SlowKeychain final : public platform::keychain::Keychain {
 public:
  std::optional<std::string> read(const std::string& service,
                                  const std::string& account) override {
    {
      std::unique_lock lock(mutex_);
      ++waiting_;
      opened_.wait(lock, [this] { return open_; });
      --waiting_;
    }
    return items_.read(service, account);
  }
  void write(const std::string& service, const std::string& account,
             const std::string& secret) override {
    items_.write(service, account, secret);
  }
  void remove(const std::string& service, const std::string& account) override {
    items_.remove(service, account);
  }

  int waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  tindrel::testing::InMemoryKeychain items_;
  mutable std::mutex mutex_;
  std::condition_variable opened_;
  int waiting_ = 0;
  bool open_ = false;
};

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
  auto keychain = std::make_shared<SlowKeychain>();
  // A failed assertion below must not leave the account's worker waiting for good.
  const std::shared_ptr<void> openAtEnd(nullptr, [keychain](void*) { keychain->open(); });
  keychain->write(account::DeviceSecretKeychain::kService, "Production", secret);

  account::MacAccount account(api, keychain, clock);
  ASSERT_TRUE(waitUntil([&] { return keychain->waiting() == 1; }));
  tindrel::testing::TempDir dir;
  QSettings settings(QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat);
  PlainTransferPort port;
  TindrelWindow window(&port, &account, &settings);
  keychain->open();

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
