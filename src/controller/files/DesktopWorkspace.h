#pragma once

#include <QDBusConnection>
#include <QObject>
#include <functional>
#include <memory>

#include "controller/files/MimeAssociations.h"
#include "controller/files/Workspace.h"

namespace tindrel::controller {

// The real desktop: default applications from the XDG MIME associations, opening through
// QDesktopServices, and reveal through one call of the file manager's
// org.freedesktop.FileManager1 service on the session bus. When no file manager answers, each
// distinct folder of the files opens once, but only when an application is the default for
// folders: a launcher such as xdg-open starts without one and then shows nothing, so starting it
// proves nothing.
class DesktopWorkspace : public Workspace {
 public:
  using UrlOpener = std::function<bool(const QUrl&)>;

  static constexpr int kRevealTimeoutMs = 5000;

  DesktopWorkspace();
  DesktopWorkspace(MimeAssociationFolders folders, UrlOpener opener, QDBusConnection bus);
  ~DesktopWorkspace() override;
  DesktopWorkspace(const DesktopWorkspace&) = delete;
  DesktopWorkspace& operator=(const DesktopWorkspace&) = delete;

  bool hasDefaultApplication(const QString& mimeType) const override;
  bool openWithDefaultApplication(const QUrl& file) override;
  // Asynchronous: returns before the file manager answers.
  void reveal(const QList<QUrl>& files, std::function<void()> failed) override;
  // Reveal calls still waiting for the file manager's answer.
  int pendingReveals() const { return pendingReveals_; }

 private:
  // Whether a folder application took at least one of the folders.
  bool openFolders(const QList<QUrl>& files);

  MimeAssociationFolders folders_;
  UrlOpener opener_;
  QDBusConnection bus_;
  // Parent of the pending calls' watchers: a reply arriving after we are gone is dropped.
  std::unique_ptr<QObject> pending_;
  int pendingReveals_ = 0;
};

}  // namespace tindrel::controller
