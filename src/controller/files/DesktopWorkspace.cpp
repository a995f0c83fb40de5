#include "controller/files/DesktopWorkspace.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <utility>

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
                                   QDBusConnection bus)
    : folders_(std::move(folders)),
      opener_(std::move(opener)),
      bus_(std::move(bus)),
      pending_(std::make_unique<QObject>()) {}

DesktopWorkspace::~DesktopWorkspace() = default;

bool DesktopWorkspace::hasDefaultApplication(const QString& mimeType) const {
  return defaultApplication(mimeType, folders_).has_value();
}

bool DesktopWorkspace::openWithDefaultApplication(const QUrl& file) {
  const bool opened = opener_(file);
  if (!opened) {
    platform::log(platform::LogCategory::controller, platform::LogLevel::warning,
                  "Opening a file in its default application failed to start");
  }
  return opened;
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
