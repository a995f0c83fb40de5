#include "app/entry/ApplicationEntry.h"

#include <QQuickStyle>
#include <QStringList>
#include <QTextStream>
#include <QThread>
#include <filesystem>
#include <optional>

#include "app/entry/LaunchClaim.h"
#include "app/entry/LaunchFailure.h"
#include "app/entry/ProfileLock.h"
#include "app/entry/SingleInstance.h"
#include "app/entry/TerminationSignals.h"
#include "app/entry/TindrelAppDelegate.h"
#include "app/window/WindowHost.h"
#include "controller/QuitDeadline.h"

namespace tindrel::app {

void prepareApplication() {
  QApplication::setOrganizationName(QStringLiteral("Tindrel"));
  QApplication::setApplicationName(QStringLiteral("Tindrel"));
  QApplication::setDesktopFileName(QStringLiteral("tindrel"));
  QQuickStyle::setStyle(QStringLiteral("Basic"));
}

int runApplication(QApplication& app, const LaunchOptions& options, ApplicationServices services) {
  app.setQuitOnLastWindowClosed(false);

  // First of all: one process owns the profile's folders. Whatever a second one did there (read
  // the history, record a receipt) the first would write over, and the other way round.
  // Never let go before the process ends: workers and exit hooks may still write there.
  // The folder is worked out here once; the lock, the hand-off and every folder written use it.
  const std::filesystem::path profile = ProfileLock::profileFolder();
  static ProfileLock* const lock = new ProfileLock(profile);
  const QString message = options.openedURL.value_or(SingleInstance::kOpenMessage);
  switch (claimProfile(*lock, SingleInstance::forwardingPaths(profile), message)) {
    case LaunchClaim::owner:
      break;
    case LaunchClaim::handedOver:
      return 0;
    case LaunchClaim::refused:
      tellLaunchFailure(QString::fromLatin1(kProfileInUseText));
      return 1;
    case LaunchClaim::lockFailed:
      tellLaunchFailure(lockFailureText(*lock));
      return 1;
  }

  // From here on a logout's SIGTERM quits through the loop, the models torn down in order.
  TerminationSignals signals_;
  QObject::connect(&signals_, &TerminationSignals::terminationRequested, &app,
                   &QCoreApplication::quit);

  // The hand-off listens on a thread of its own from before the models are made: a launch right
  // behind this one is answered at once, however long the history takes to read and the window to
  // show. What it hands over waits on this thread's loop until the delegate can take it.
  QThread handOffThread;
  handOffThread.setObjectName(QStringLiteral("tindrel-hand-off"));
  handOffThread.start();
  auto* instance = new SingleInstance;
  instance->moveToThread(&handOffThread);
  TindrelAppDelegate* receiver = nullptr;
  QStringList early;
  // Connected before it listens: a launch that hands over the moment it can connect would
  // otherwise be answered, and its link never reach anyone.
  QObject::connect(instance, &SingleInstance::messageReceived, &app,
                   [&receiver, &early](const QString& m) {
                     if (receiver) {
                       receiver->handleMessage(m);
                     } else {
                       early << m;
                     }
                   });
  QMetaObject::invokeMethod(
      instance,
      [instance, paths = SingleInstance::listeningPaths(profile)] {
        for (const QString& path : paths) instance->listen(path);
      },
      Qt::BlockingQueuedConnection);

  // The quit's one deadline: the closing model waits on it, and so does a process that ends by
  // exit() with the model open. It outlives the delegate.
  const auto quit = std::make_shared<controller::QuitDeadline>(
      services.historySettleLimit.value_or(controller::QuitDeadline::kLimit));
  quit->settleAtExit();
  // Held so that it closes before the calls it posts on its way out are run (below).
  std::optional<TindrelAppDelegate> delegate;
  LaunchOptions held = options;
  held.profileFolder = profile;
  delegate.emplace(held, std::move(services.keychain), std::move(services.dialogs), quit);
  QObject::connect(&*delegate, &TindrelAppDelegate::quitRequested, &app, &QCoreApplication::quit);
  QObject::connect(&delegate->windowHost(), &WindowHost::screenshotSaved, &app,
                   [](const QString& path, bool ok) {
                     QTextStream out(ok ? stdout : stderr);
                     out << (ok ? "screenshot: " : "screenshot failed: ") << path << Qt::endl;
                   });
  delegate->start();
  receiver = &*delegate;
  for (const QString& m : std::as_const(early)) delegate->handleMessage(m);
  if (services.started) {
    services.started(*delegate);
  }
  const int status = app.exec();
  // Nothing from a later launch reaches the delegate while it tears down: such a launch, left
  // unanswered, waits for the profile and starts afresh once this process has ended.
  receiver = nullptr;
  QMetaObject::invokeMethod(
      instance, [instance] { delete instance; }, Qt::BlockingQueuedConnection);
  handOffThread.quit();
  handOffThread.wait();
  // Tasks that were waiting on the closing model are resumed by a call it posts to the
  // application, so they end rather than stay suspended; the loop that would run it is over.
  delegate.reset();
  QCoreApplication::sendPostedEvents(&app, QEvent::MetaCall);
  return status;
}

}  // namespace tindrel::app
