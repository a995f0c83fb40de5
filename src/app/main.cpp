#include <QApplication>
#include <QQmlEngineExtensionPlugin>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/entry/ApplicationEntry.h"
#include "app/entry/CommandLine.h"
#include "platform/Log.h"
#include "platform/keychain/SecretServiceKeychain.h"

Q_IMPORT_QML_PLUGIN(Tindrel_AppPlugin)

namespace {

// Warnings go to standard error, where a desktop session's journal keeps them.
void logWarnings(tindrel::platform::LogCategory category, tindrel::platform::LogLevel level,
                 std::string_view message) {
  if (level != tindrel::platform::LogLevel::warning) {
    return;
  }
  const std::string_view name = tindrel::platform::logCategoryName(category);
  std::fprintf(stderr, "tindrel: %.*s: %.*s\n", int(name.size()), name.data(), int(message.size()),
               message.data());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tindrel::app;
  LaunchOptions options =
      parseLaunchArguments(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  // Before any window, display or running instance is touched: these launches only print.
  if (const std::optional<LaunchExit> exit = launchExit(options)) {
    std::fputs(exit->standardOutput.c_str(), stdout);
    std::fputs(exit->standardError.c_str(), stderr);
    return exit->status;
  }
  hideSecretsInArguments(argc, argv);
  // The command line's URL wins; the environment's is cleared either way.
  std::optional<QString> environmentURL = takeOpenedURLFromEnvironment();
  if (!options.openedURL) {
    options.openedURL = std::move(environmentURL);
  }
  tindrel::platform::setLogSink(logWarnings);

  prepareApplication();
  QApplication app(argc, argv);
  ApplicationServices services;
  services.keychain = std::make_shared<tindrel::platform::keychain::SecretServiceKeychain>();
  return runApplication(app, options, std::move(services));
}
