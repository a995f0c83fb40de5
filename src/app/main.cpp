#include <QApplication>
#include <QQmlEngineExtensionPlugin>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTextStream>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"
#include "app/TindrelAppDelegate.h"
#include "app/WindowHost.h"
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
  const LaunchOptions options =
      parseLaunchArguments(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  hideSecretsInArguments(argc, argv);
  tindrel::platform::setLogSink(logWarnings);

  QApplication::setOrganizationName(QStringLiteral("Tindrel"));
  QApplication::setApplicationName(QStringLiteral("Tindrel"));
  QApplication::setDesktopFileName(QStringLiteral("tindrel"));
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);

  const QString message = options.openedURL.value_or(SingleInstance::kOpenMessage);
  const auto socketPath = SingleInstance::socketPath();
  if (socketPath && SingleInstance::forward(*socketPath, message)) {
    return 0;
  }

  TerminationSignals signals_;
  QObject::connect(&signals_, &TerminationSignals::terminationRequested, &app,
                   &QCoreApplication::quit);

  TindrelAppDelegate delegate(
      options, std::make_shared<tindrel::platform::keychain::SecretServiceKeychain>());
  QObject::connect(&delegate, &TindrelAppDelegate::quitRequested, &app, &QCoreApplication::quit);
  SingleInstance instance;
  if (socketPath && instance.listen(*socketPath)) {
    QObject::connect(&instance, &SingleInstance::messageReceived, &delegate,
                     &TindrelAppDelegate::handleMessage);
  }
  QObject::connect(&delegate.windowHost(), &WindowHost::screenshotSaved, &app,
                   [](const QString& path, bool ok) {
                     QTextStream out(ok ? stdout : stderr);
                     out << (ok ? "screenshot: " : "screenshot failed: ") << path << Qt::endl;
                   });
  delegate.start();
  return app.exec();
}
