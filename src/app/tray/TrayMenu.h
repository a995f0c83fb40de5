#pragma once

#include <QAction>
#include <QDBusConnection>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <memory>

#include "app/ports/TransferPort.h"
#include "app/tray/TrayHostWatch.h"
#include "app/tray/XEmbedTrayWatch.h"

namespace tindrel::app {

// The tray's receive menu: bring back the window, switch receiving over the local network on and
// off without it, quit. The icon shows while a tray is there and is made afresh each time one
// comes back, so a panel that starts after the application (start at sign-in often wins that race)
// or restarts still gets it. A tray is a StatusNotifier host registered on the session bus or,
// where none is (or there is no bus), the owner of the X11 tray selection: an XEmbed panel. Qt
// decides once per process, at its first tray call, whether it speaks to a StatusNotifier host or
// docks into an XEmbed tray, so no icon is made before the kind of tray is known. Until then
// launching the application again reopens the window, and the window's Ctrl+Q quits.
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
  // Which tray the icon is for.
  enum class Route { None, StatusNotifier, XEmbed };

  // The kind of tray Qt took at the first icon of this process.
  static Route& qtTrayKind();

  void update();
  Route route() const;
  // Makes, keeps or drops the icon for the tray there is now; a new icon when the tray's kind
  // changed, or when `renewed` is the tray there is and it came back or was replaced.
  void follow(Route renewed = Route::None);
  void makeIcon(Route kind);

  TransferPort* transfers_;
  QMenu menu_;
  QAction* open_;
  QAction* localSeparator_;
  QAction* status_;
  QAction* receive_;
  QAction* quit_;
  TrayHostWatch watch_;
  XEmbedTrayWatch xembed_;
  bool shown_ = false;
  Route iconRoute_ = Route::None;
  std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace tindrel::app
