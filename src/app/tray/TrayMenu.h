#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

#include "app/ports/TransferPort.h"

namespace tindrel::app {

// The tray's receive menu: bring back the window, switch receiving over the local network on and
// off without it, quit. Where the desktop has no tray yet, the icon waits for one: a panel that
// starts after the application (start at sign-in often wins that race) still gets it. Until then
// launching the application again reopens the window, and the window's Ctrl+Q quits.
class TrayMenu : public QObject {
  Q_OBJECT

 public:
  // Whether the desktop shows a tray now.
  using Availability = std::function<bool()>;
  // How often a missing tray is looked for again; a tray host registering on the session bus is
  // noticed at once.
  static constexpr std::chrono::seconds kTrayRecheck{3};

  explicit TrayMenu(TransferPort* transfers, QObject* parent = nullptr,
                    Availability available = &TrayMenu::available,
                    std::chrono::milliseconds recheck = kTrayRecheck);
  ~TrayMenu() override;

  // Whether the desktop shows a tray at all.
  static bool available();

  // The menu's entries as they stand; present even without a tray, for checks.
  QMenu& menu() { return menu_; }
  // Shows the icon, now or as soon as a tray appears.
  void show();
  bool showsIcon() const { return icon_ != nullptr; }

 signals:
  void openWindowRequested();
  void quitRequested();

 private:
  void update();
  void lookForTray();
  void makeIcon();

  TransferPort* transfers_;
  QMenu menu_;
  QAction* open_;
  QAction* localSeparator_;
  QAction* status_;
  QAction* receive_;
  QAction* quit_;
  Availability available_;
  QTimer recheck_;
  std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace tindrel::app
