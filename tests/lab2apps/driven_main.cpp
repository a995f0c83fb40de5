// The application `tindrel` as a test drives it: the same entry and delegate, with an in-memory
// keychain, file dialogs answered from a script, the account-service double on this process's own
// loopback (in its network namespace) with this computer already linked, and a WindowDriver on
// standard input and output. Local-network mode: no relay.
//
// Given the application's own service options (--account-service …, as scripts/run passes them),
// it runs on those services and on the session's Secret Service instead, as `tindrel` would, with
// the account not linked: so a check can drive what scripts/run starts.
#include <unistd.h>

#include <QApplication>
#include <QQmlEngineExtensionPlugin>
#include <QUrl>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "ScriptedFileDialogs.h"
#include "WindowDriver.h"
#include "account/double/AccountServiceDouble.h"
#include "account/link/AwaitTask.h"
#include "account/link/DeviceSecretKeychain.h"
#include "account/link/MacDeviceAccountAPI.h"
#include "app/entry/ApplicationEntry.h"
#include "app/entry/CommandLine.h"
#include "app/entry/TindrelAppDelegate.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/keychain/SecretServiceKeychain.h"
#include "support/InMemoryKeychain.h"

Q_IMPORT_QML_PLUGIN(Tindrel_AppPlugin)

// Read by LeakSanitizer when the program runs under AddressSanitizer: Qt 6.4's software scene graph
// keeps the textures of Image items past the window that drew them, which would turn a clean quit
// into a failing exit status. Leaks of objects this project allocates are still reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6Gui.so\nleak:libQt6Quick.so\n";
}

namespace {

using namespace tindrel;

// Every level to standard error under this app's name, so a failing test shows what each side did.
void logEverything(platform::LogCategory category, platform::LogLevel level,
                   std::string_view message) {
  static const std::string tag = [] {
    const char* name = std::getenv("TINDREL_DRIVEN_NAME");
    return std::string(name ? name : "driven");
  }();
  const std::string_view categoryName = platform::logCategoryName(category);
  std::fprintf(stderr, "[%s] %s %.*s: %.*s\n", tag.c_str(),
               level == platform::LogLevel::warning ? "warning" : "info", int(categoryName.size()),
               categoryName.data(), int(message.size()), message.data());
}

// Links this computer as the phone's user would, through the double's own start and approval,
// and keeps the device secret where the application reads it.
bool linkAccount(testing::AccountServiceDouble& service, platform::keychain::Keychain& keychain) {
  account::MacDeviceAccountAPI api(
      account::AccountEnvironment::production,
      QUrl(QString::fromStdString(service.deviceLinkBase())),
      {service.client(), nullptr, [] { return QStringLiteral("Lab"); }});
  const auto outcome = testing::awaitTask(api.start());
  if (outcome.failure || !outcome.value) return false;
  if (!service.approve(outcome.value->userCode.toStdString())) return false;
  keychain.write(account::DeviceSecretKeychain::kService, "Production",
                 outcome.value->deviceSecret.toStdString());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QT_QUICK_BACKEND", "software", 0);
  platform::setLogSink(logEverything);

  app::prepareApplication();
  QApplication application(argc, argv);

  const app::LaunchOptions given =
      app::parseLaunchArguments(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  app::LaunchOptions options;
  std::shared_ptr<platform::keychain::Keychain> keychain;
  std::unique_ptr<testing::AccountServiceDouble> service;
  if (given.accountServiceURL) {
    options = given;
    keychain = std::make_shared<platform::keychain::SecretServiceKeychain>();
  } else {
    service = std::make_unique<testing::AccountServiceDouble>(platform::systemClock());
    testing::AccountServiceDouble::Entitlement entitlement;
    entitlement.expiresAtMs = 4102444800000;  // 2100-01-01
    service->setEntitlement(entitlement);
    keychain = std::make_shared<testing::InMemoryKeychain>();
    if (!linkAccount(*service, *keychain)) {
      std::fprintf(stderr, "tindrel_driven: could not link the account with its double\n");
      return 1;
    }
    options.accountServiceURL = QString::fromStdString(service->deviceLinkBase());
    options.trustedCAFile = QString::fromStdString(service->caFile().string());
    options.relayOrigin = QString();
    // A link on the command line, as a desktop passes it.
    options.openedURL = given.openedURL;
  }

  auto dialogs = std::make_shared<testing::ScriptedFileDialogs>();
  std::unique_ptr<testing::WindowDriver> driver;
  app::ApplicationServices services;
  services.keychain = keychain;
  services.dialogs = dialogs;
  // Half a million names take many seconds to write in a sanitized build on a loaded machine;
  // the tests that quit right after an entry showed wait for the write itself, not for the
  // application's bound, which the controller's tests pin.
  services.historySettleLimit = std::chrono::minutes(5);
  services.started = [&](app::TindrelAppDelegate& delegate) {
    driver = std::make_unique<testing::WindowDriver>(delegate.windowHost(), *dialogs, STDIN_FILENO,
                                                     STDOUT_FILENO);
  };
  const int status = app::runApplication(application, options, std::move(services));
  driver.reset();
  return status;
}
