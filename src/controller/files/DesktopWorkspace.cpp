#include "controller/files/DesktopWorkspace.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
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

DesktopWorkspace::DesktopWorkspace(MimeAssociationFolders folders, UrlOpener opener,
                                   QDBusConnection bus,
                                   std::chrono::milliseconds launchFailureWindow)
    : folders_(std::move(folders)),
      opener_(std::move(opener)),
      launchFailureWindow_(launchFailureWindow),
      bus_(std::move(bus)),
      pending_(std::make_unique<QObject>()) {}

DesktopWorkspace::~DesktopWorkspace() = default;

std::optional<DesktopApplication> DesktopWorkspace::launchableApplication(
    const QString& mimeType) const {
  return defaultDesktopApplication(mimeType, folders_, [](const QString& desktopFile) {
    return canLaunchDesktopFile(QFile::encodeName(desktopFile).toStdString());
  });
}

bool DesktopWorkspace::hasDefaultApplication(const QString& mimeType) const {
  return launchableApplication(mimeType).has_value();
}

bool DesktopWorkspace::openWithDefaultApplication(const QUrl& file,
                                                  std::function<void()> failed) {
  const std::optional<QString> type = mimeTypeFromExtension(file);
  const std::optional<DesktopApplication> application =
      type ? launchableApplication(*type) : std::nullopt;
  if (!application) {
    platform::log(platform::LogCategory::controller, platform::LogLevel::info,
                  "No application that can start opens the file's type");
    return false;
  }
  const std::optional<pid_t> started =
      launchDesktopFile(QFile::encodeName(application->file).toStdString(),
                        file.toString(QUrl::FullyEncoded).toStdString());
  if (!started) {
    platform::log(platform::LogCategory::controller, platform::LogLevel::warning,
                  "Opening a file in its default application failed to start");
    return false;
  }
  watchLaunch(*started, launchFailureWindow_, pending_.get(), [failed = std::move(failed)] {
    platform::log(platform::LogCategory::controller, platform::LogLevel::warning,
                  "The default application ended in failure as it started");
    if (failed) failed();
  });
  return true;
}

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
  call << uris << QString();
  auto* watcher =
      new QDBusPendingCallWatcher(bus_.asyncCall(call, kRevealTimeoutMs), pending_.get());
  ++pendingReveals_;
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, pending_.get(),
                   [this, watcher, files, failed = std::move(failed)] {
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
      platform::log(platform::LogCategory::controller, platform::LogLevel::warning,
                    "Opening a folder in the file manager failed to start");
    }
  }
  return opened;
}

}  // namespace tindrel::controller
