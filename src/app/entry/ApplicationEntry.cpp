#include "app/entry/ApplicationEntry.h"

#include <QQuickStyle>
#include <QTextStream>

#include "app/entry/SingleInstance.h"
#include "app/entry/TerminationSignals.h"
#include "app/entry/TindrelAppDelegate.h"
#include "app/window/WindowHost.h"

namespace tindrel::app {

void prepareApplication() {
  QApplication::setOrganizationName(QStringLiteral("Tindrel"));
  QApplication::setApplicationName(QStringLiteral("Tindrel"));
  QApplication::setDesktopFileName(QStringLiteral("tindrel"));
  QQuickStyle::setStyle(QStringLiteral("Basic"));
}

int runApplication(QApplication& app, const LaunchOptions& options, ApplicationServices services) {
  app.setQuitOnLastWindowClosed(false);

  const QString message = options.openedURL.value_or(SingleInstance::kOpenMessage);
  const auto socketPath = SingleInstance::socketPath();
  if (socketPath && SingleInstance::forward(*socketPath, message)) {
    return 0;
  }

  TerminationSignals signals_;
  QObject::connect(&signals_, &TerminationSignals::terminationRequested, &app,
                   &QCoreApplication::quit);

  TindrelAppDelegate delegate(options, std::move(services.keychain), std::move(services.dialogs),
                              services.historySettleLimit);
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
  if (services.started) {
    services.started(delegate);
  }
  return app.exec();
}

}  // namespace tindrel::app
