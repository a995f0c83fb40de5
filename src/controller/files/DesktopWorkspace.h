#pragma once

#include <QDBusConnection>
#include <QObject>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "controller/files/MimeAssociations.h"
#include "controller/files/Workspace.h"

namespace tindrel::controller {

// The real desktop: default applications from the XDG MIME associations, counting only those
// that can start; files open in them through GIO, which says when one could not be started (its
// process's early failure says the rest, and for an application GIO calls on the session bus
// instead, the call's answer); folders open through QDesktopServices; and reveal
// through one call of the file manager's
// org.freedesktop.FileManager1 service on the session bus. When no file manager answers, each
// distinct folder of the files opens once, but only when an application is the default for
// folders: a launcher such as xdg-open starts without one and then shows nothing, so starting it
// proves nothing.
class DesktopWorkspace : public Workspace {
 public:
  using UrlOpener = std::function<bool(const QUrl&)>;

  static constexpr int kRevealTimeoutMs = 5000;
  // An application that ends in failure within this time of its start did not open the file;
  // a later end is the user's business.
  static constexpr std::chrono::milliseconds kLaunchFailureWindow{5000};

  DesktopWorkspace();
  DesktopWorkspace(MimeAssociationFolders folders, UrlOpener opener, QDBusConnection bus,
                   std::chrono::milliseconds launchFailureWindow = kLaunchFailureWindow);
  ~DesktopWorkspace() override;
  DesktopWorkspace(const DesktopWorkspace&) = delete;
  DesktopWorkspace& operator=(const DesktopWorkspace&) = delete;

  bool hasDefaultApplication(const QString& mimeType) const override;
  bool openWithDefaultApplication(const QUrl& file, std::function<void()> failed) override;
  // Asynchronous: returns before the file manager answers.
  void reveal(const QList<QUrl>& files, std::function<void()> failed) override;
  // Reveal calls still waiting for the file manager's answer.
  int pendingReveals() const { return pendingReveals_; }
  // Starts over the session bus still waiting for the bus's answer; what an answered one has to
  // say is already posted to the GUI thread.
  int pendingActivations() const;

 private:
  // A start over the session bus, whose answer a thread of its own waits for.
  struct PendingActivation {
    std::jthread waiter;
    std::shared_ptr<std::atomic<bool>> answered;
  };

  // Asks the application over the bus to open the file; `failed` runs on the GUI thread when the
  // bus or the application refused.
  void activate(const QString& desktopFile, const QUrl& file, std::function<void()> failed);

  // Whether a folder application took at least one of the folders.
  bool openFolders(const QList<QUrl>& files);

  // The default application of the type that can start.
  std::optional<DesktopApplication> launchableApplication(const QString& mimeType) const;

  MimeAssociationFolders folders_;
  UrlOpener opener_;
  std::chrono::milliseconds launchFailureWindow_;
  QDBusConnection bus_;
  // Parent of the pending calls' watchers: a reply arriving after we are gone is dropped.
  std::unique_ptr<QObject> pending_;
  int pendingReveals_ = 0;
  // After pending_: destroyed first, their waits given up before what they report to goes.
  std::vector<PendingActivation> activations_;
};

}  // namespace tindrel::controller
