#pragma once

#include <QAction>
#include <QDBusConnection>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <memory>

#include "app/ports/TransferPort.h"
#include "app/tray/TrayHostWatch.h"

namespace tindrel::app {

// The tray's receive menu: bring back the window, switch receiving over the local network on and
// off without it, quit. The icon shows while a tray host is registered on the session bus and is
// made afresh each time one comes back, so a panel that starts after the application (start at
// sign-in often wins that race) or restarts still gets it. Qt decides once per process whether a
// tray exists, at its first tray call, so none is made before a host is known to be there. Until
// then launching the application again reopens the window, and the window's Ctrl+Q quits.
class TrayMenu : public QObject {
  Q_OBJECT

 public:
  explicit TrayMenu(TransferPort* transfers, QObject* parent = nullptr,
                    QDBusConnection bus = QDBusConnection::sessionBus());
  ~TrayMenu() override;

  // The menu's entries as they stand; present even without a tray, for checks.
  QMenu& menu() { return menu_; }
  // Shows the icon, now or as soon as a tray host appears, and again whenever one comes back.
  void show();
  bool showsIcon() const { return icon_ != nullptr; }
  const TrayHostWatch& hostWatch() const { return watch_; }

 signals:
  void openWindowRequested();
  void quitRequested();

 private:
  void update();
  void makeIcon();

  TransferPort* transfers_;
  QMenu menu_;
  QAction* open_;
  QAction* localSeparator_;
  QAction* status_;
  QAction* receive_;
  QAction* quit_;
  TrayHostWatch watch_;
  bool shown_ = false;
  std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace tindrel::app
