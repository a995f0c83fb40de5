/*
 * Opens files in default applications and shows them in the file manager. Opening picks a desktop
 * file that can start, then either runs its program and watches the process, or hands the request
 * to a thread that waits for the session bus to answer. Revealing makes an asynchronous bus call
 * and falls back to opening the containing folders when it fails. What arrives late is delivered
 * through the QObject in pending_, so the watchers and posted callbacks end with the workspace,
 * and the waiting threads are joined before that object goes.
 */
#include "controller/files/DesktopWorkspace.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <utility>

#include "controller/files/DesktopLaunch.h"
#include "controller/files/FileOpening.h"
#include "controller/files/LaunchWatch.h"
#include "platform/Log.h"

namespace tindrel::controller {
namespace {

constexpr char kFileManagerService[] = "org.freedesktop.FileManager1";
constexpr char kFileManagerPath[] = "/org/freedesktop/FileManager1";
constexpr char kFileManagerInterface[] = "org.freedesktop.FileManager1";
constexpr char kFolderMimeType[] = "inode/directory";

}  // namespace

DesktopWorkspace::DesktopWorkspace()
    : DesktopWorkspace(MimeAssociationFolders::fromEnvironment(), &QDesktopServices::openUrl,
                       QDBusConnection::sessionBus()) {}

// Takes the folders, the opener and the bus from the caller, so the same code runs against other
// ones than the desktop's. pending_ belongs to the constructing thread, and callbacks queued to it
// run there, so that thread needs an event loop.
DesktopWorkspace::DesktopWorkspace(MimeAssociationFolders folders, UrlOpener opener,
                                   QDBusConnection bus,
                                   std::chrono::milliseconds launchFailureWindow)
    : folders_(std::move(folders)),
      opener_(std::move(opener)),
      launchFailureWindow_(launchFailureWindow),
      bus_(std::move(bus)),
      pending_(std::make_unique<QObject>()) {}

// The default order matters: members go in reverse, so each jthread in activations_ is first asked
// to stop and joined while pending_ still exists. Deleting pending_ then discards the callbacks
// still queued to it and the watchers it owns.
DesktopWorkspace::~DesktopWorkspace() = default;

std::optional<DesktopApplication> DesktopWorkspace::launchableApplication(
    const QString& mimeType) const {
  // GIO takes file names as bytes in the local encoding, hence encodeName rather than toUtf8.
  return defaultDesktopApplication(mimeType, folders_, [](const QString& desktopFile) {
    return canLaunchDesktopFile(QFile::encodeName(desktopFile).toStdString());
  });
}

bool DesktopWorkspace::hasDefaultApplication(const QString& mimeType) const {
  return launchableApplication(mimeType).has_value();
}

// The result only tells whether a start got under way. On false, `failed` has not been kept and
// never runs, so the caller handles that case itself; on true, a later failure is reported through
// `failed`.
bool DesktopWorkspace::openWithDefaultApplication(const QUrl& file, std::function<void()> failed) {
  // A name without a known extension has no type here, so it ends in the same false as a type
  // without an application.
  const std::optional<QString> type = mimeTypeFromExtension(file);
  const std::optional<DesktopApplication> application =
      type ? launchableApplication(*type) : std::nullopt;
  if (!application) {
    platform::log(platform::LogCategory::controller, platform::LogLevel::info,
                  "No application that can start opens the file's type");
    return false;
  }
  // Such an application is never a process of ours: only the bus's answer tells a failure.
  if (launchesOverSessionBus(QFile::encodeName(application->file).toStdString())) {
    activate(application->file, file, std::move(failed));
    return true;
  }
  // The URI goes out percent-encoded: a file named "a b.pdf" is passed as one ending in
  // "a%20b.pdf". `started` may hold 0, which still counts as a start, since only an empty optional
  // means failure.
  const std::optional<pid_t> started =
      launchDesktopFile(QFile::encodeName(application->file).toStdString(),
                        file.toString(QUrl::FullyEncoded).toStdString());
  if (!started) {
    platform::log(platform::LogCategory::controller, platform::LogLevel::warning,
                  "Opening a file in its default application failed to start");
    return false;
  }
  // The callback holds `failed` alone and not `this`, and pending_ is handed over as the object it
  // belongs to.
  watchLaunch(*started, launchFailureWindow_, pending_.get(), [failed = std::move(failed)] {
    platform::log(platform::LogCategory::controller, platform::LogLevel::warning,
                  "The default application ended in failure as it started");
    if (failed) failed();
  });
  return true;
}

void DesktopWorkspace::activate(const QString& desktopFile, const QUrl& file,
                                std::function<void()> failed) {
  // Threads that have answered are dropped here, or the list would grow with each start. Erasing
  // joins them, which hardly waits, because setting the flag is the last statement a thread runs.
  std::erase_if(activations_,
                [](const PendingActivation& pending) { return pending.answered->load(); });
  auto answered = std::make_shared<std::atomic<bool>>(false);
  QObject* context = pending_.get();
  // The strings are converted on the calling thread and owned by the lambda, which touches no
  // member of the workspace. It is mutable so that `failed` can be moved on into the posted
  // callback.
  std::jthread waiter([desktop = QFile::encodeName(desktopFile).toStdString(),
                       uri = file.toString(QUrl::FullyEncoded).toStdString(), context, answered,
                       failed = std::move(failed)](std::stop_token stop) mutable {
    // A cancelled wait is not a refusal, so a workspace being destroyed reports no failure.
    const bool refused = activateDesktopFile(desktop, uri, stop) == Activation::failed;
    // Also without a refusal: the caller's callback is run and let go of on the GUI thread
    // only. The context outlives this thread (the workspace joins it first), and an event
    // posted to it goes with it.
    QMetaObject::invokeMethod(
        context,
        [refused, failed = std::move(failed)] {
          if (!refused) return;
          platform::log(platform::LogCategory::controller, platform::LogLevel::warning,
                        "The default application did not take the file over the session bus");
          if (failed) failed();
        },
        Qt::QueuedConnection);
    // Set only after posting: whoever sees the flag as true can rely on the result being queued
    // already.
    answered->store(true);
  });
  activations_.push_back(PendingActivation{std::move(waiter), std::move(answered)});
}

// Answered entries stay in the list until the next activate(), so its size would count too many:
// with three starts of which one has answered, this returns 2.
int DesktopWorkspace::pendingActivations() const {
  return static_cast<int>(
      std::count_if(activations_.begin(), activations_.end(),
                    [](const PendingActivation& pending) { return !pending.answered->load(); }));
}

// An empty list does nothing and leaves `failed` uncalled. Otherwise `failed` runs only when
// neither the file manager nor a folder application took the request.
void DesktopWorkspace::reveal(const QList<QUrl>& files, std::function<void()> failed) {
  if (files.isEmpty()) return;
  if (!bus_.isConnected()) {
    platform::log(platform::LogCategory::controller, platform::LogLevel::info,
                  "No session bus for the file manager; opening the folder instead");
    // Later, as from the bus: the caller's notice comes after its own.
    if (!openFolders(files) && failed)
      QMetaObject::invokeMethod(pending_.get(), failed, Qt::QueuedConnection);
    return;
  }
  QStringList uris;
  for (const QUrl& file : files) uris.append(file.toString(QUrl::FullyEncoded));
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kFileManagerService), QString::fromLatin1(kFileManagerPath),
      QString::fromLatin1(kFileManagerInterface), QStringLiteral("ShowItems"));
  // ShowItems takes the list of URIs and a startup id; the second argument has to be there for the
  // call to match the method's signature.
  call << uris << QString();
  // A service that stays silent for kRevealTimeoutMs ends in an error reply, so a hanging file
  // manager also leads to the folder fallback.
  auto* watcher =
      new QDBusPendingCallWatcher(bus_.asyncCall(call, kRevealTimeoutMs), pending_.get());
  ++pendingReveals_;
  // Capturing `this` relies on pending_ being the connection's context: once the workspace has
  // destroyed it, the handler can no longer run.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, pending_.get(),
                   [this, watcher, files, failed = std::move(failed)] {
                     // Deleted later, because the watcher is still emitting the signal that called
                     // this handler.
                     watcher->deleteLater();
                     --pendingReveals_;
                     if (!watcher->isError()) return;
                     platform::log(platform::LogCategory::controller, platform::LogLevel::info,
                                   "The file manager did not show the files (" +
                                       watcher->error().name().toStdString() +
                                       "); opening the folder instead");
                     if (!openFolders(files) && failed) failed();
                   });
}

// Opens each parent folder once, in order of first appearance: /a/x, /a/y and /b/z lead to two
// calls, for /a and /b. The result is true if either call succeeds, so a partial success is no
// failure to the caller.
bool DesktopWorkspace::openFolders(const QList<QUrl>& files) {
  if (!hasDefaultApplication(QString::fromLatin1(kFolderMimeType))) {
    platform::log(platform::LogCategory::controller, platform::LogLevel::info,
                  "No application opens folders; the files cannot be shown");
    return false;
  }
  QList<QUrl> folders;
  for (const QUrl& file : files) {
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath());
    if (!folders.contains(folder)) folders.append(folder);
  }
  bool opened = false;
  for (const QUrl& folder : std::as_const(folders)) {
    if (opener_(folder)) {
      opened = true;
    } else {
      // One folder that fails does not stop the loop; the rest are still tried.
      platform::log(platform::LogCategory::controller, platform::LogLevel::warning,
                    "Opening a folder in the file manager failed to start");
    }
  }
  return opened;
}

}  // namespace tindrel::controller
