#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <memory>

#include "app/ports/TransferPort.h"

namespace tindrel::app {

// The tray's receive menu: bring back the window, switch receiving over the local network on and
// off without it, quit. Where the desktop has no tray, none is made and the application says
// nothing: launching it again reopens the window.
class TrayMenu : public QObject {
  Q_OBJECT

 public:
  explicit TrayMenu(TransferPort* transfers, QObject* parent = nullptr);
  ~TrayMenu() override;

  // Whether the desktop shows a tray at all.
  static bool available();

  // The menu's entries as they stand; present even without a tray, for checks.
  QMenu& menu() { return menu_; }
  void show();

 signals:
  void openWindowRequested();
  void quitRequested();

 private:
  void update();

  TransferPort* transfers_;
  QMenu menu_;
  QAction* open_;
  QAction* localSeparator_;
  QAction* status_;
  QAction* receive_;
  QAction* quit_;
  std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace tindrel::app
