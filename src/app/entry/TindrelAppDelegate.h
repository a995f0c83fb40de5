#pragma once

#include <QObject>
#include <QSettings>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

#include "app/entry/CommandLine.h"

namespace tindrel::account {
class MacAccount;
}
namespace tindrel::controller {
class FileDialogs;
class MacTransfer;
class QuitDeadline;
}  // namespace tindrel::controller
namespace tindrel::platform::keychain {
class Keychain;
}
namespace tindrel::platform::dnssd {
class DnsSd;
}

namespace tindrel::app {

class LocalNetworkPort;
class MacTransferPort;
class ThumbnailService;
class TransferPort;
class TrayMenu;
class WindowHost;

// Owns what lives as long as the process: the account model, the transfer model and its port,
// the thumbnail service, the window host and the tray; starts the launch tasks. Closing the window
// does not quit; the tray or a signal does. Torn down in the reverse order of making.
class TindrelAppDelegate : public QObject {
  Q_OBJECT

 public:
  // `keychain` holds the device secret: the Secret Service in the application. `dialogs` asks
  // the user for files; the desktop's file dialogs when none is given. `quit`: the deadline the
  // transfer model settles as it closes; none: one of the model's own.
  TindrelAppDelegate(const LaunchOptions& options,
                     std::shared_ptr<platform::keychain::Keychain> keychain,
                     std::shared_ptr<controller::FileDialogs> dialogs = nullptr,
                     std::shared_ptr<controller::QuitDeadline> quit = nullptr,
                     QObject* parent = nullptr);
  ~TindrelAppDelegate() override;

  // Shows the window (and opens the launch's URL in it) and starts the launch tasks.
  void start();
  // A message from a later launch: "open" or a URL.
  void handleMessage(const QString& message);

  TransferPort* transfers() const;
  account::MacAccount* account() const { return account_.get(); }
  controller::MacTransfer* transferModel() const { return transfer_.get(); }
  WindowHost& windowHost() { return *host_; }

 signals:
  void quitRequested();

 private:
  // Shows the tray and starts the launch tasks, once.
  void startBehindTheWindow();

  LaunchOptions options_;
  QSettings preferences_;
  // Advertises the local receiver and browses for nearby ones (Avahi).
  std::shared_ptr<platform::dnssd::DnsSd> dnssd_;
  std::unique_ptr<account::MacAccount> account_;
  std::unique_ptr<controller::MacTransfer> transfer_;
  std::unique_ptr<MacTransferPort> transfers_;
  std::unique_ptr<LocalNetworkPort> localNetwork_;
  std::unique_ptr<ThumbnailService> thumbnails_;
  std::unique_ptr<WindowHost> host_;
  std::unique_ptr<TrayMenu> tray_;
  std::stop_source stop_;
  bool startedBehind_ = false;
  // The launch tasks still running.
  std::shared_ptr<int> running_ = std::make_shared<int>(0);
};

}  // namespace tindrel::app
