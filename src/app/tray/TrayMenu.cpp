#include "app/tray/TrayMenu.h"

#include <QIcon>

namespace tindrel::app {

TrayMenu::TrayMenu(TransferPort* transfers, QObject* parent, QDBusConnection bus)
    : QObject(parent), transfers_(transfers), watch_(std::move(bus)) {
  open_ = menu_.addAction(QStringLiteral("Open Tindrel"));
  localSeparator_ = menu_.addSeparator();
  status_ = menu_.addAction(QString());
  status_->setEnabled(false);
  receive_ = menu_.addAction(QStringLiteral("Receive Files"));
  receive_->setCheckable(true);
  menu_.addSeparator();
  quit_ = menu_.addAction(QStringLiteral("Quit Tindrel"));
  quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

  connect(open_, &QAction::triggered, this, &TrayMenu::openWindowRequested);
  connect(quit_, &QAction::triggered, this, &TrayMenu::quitRequested);
  // The action's own check state follows the model; a click asks the model and is put back by
  // update() until the model changes.
  connect(receive_, &QAction::triggered, this, [this](bool on) {
    transfers_->setWirelessReceive(on);
    update();
  });
  connect(transfers_, &TransferPort::stateChanged, this, &TrayMenu::update);
  update();

  // A tray that comes back gets a new icon: registering or docking afresh is what makes the new
  // tray show it.
  connect(&watch_, &TrayHostWatch::hostAppeared, this, [this] { follow(Route::StatusNotifier); });
  connect(&watch_, &TrayHostWatch::hostLost, this, [this] { follow(); });
  connect(&watch_, &TrayHostWatch::answered, this, [this] { follow(); });
  connect(&xembed_, &XEmbedTrayWatch::ownerChanged, this, [this] { follow(Route::XEmbed); });
}

TrayMenu::~TrayMenu() = default;

void TrayMenu::show() {
  if (shown_) {
    return;
  }
  shown_ = true;
  xembed_.start();
  watch_.start();
  follow();
}

TrayMenu::Route TrayMenu::route() const {
  const bool host = watch_.hostRegistered();
  const bool xembedTray = xembed_.hasTray();
  // Once Qt has taken a kind of tray, only a tray of that kind can show the icon.
  switch (qtTrayKind()) {
    case Route::StatusNotifier:
      return host ? Route::StatusNotifier : Route::None;
    case Route::XEmbed:
      return xembedTray ? Route::XEmbed : Route::None;
    case Route::None:
      break;
  }
  if (host) {
    return Route::StatusNotifier;
  }
  // Without a StatusNotifier host Qt docks into an XEmbed tray, as it should where a watcher
  // runs with no host (one a KDE application brought onto another desktop). Not before the
  // first answer, though: docking while a host is about to answer would keep Qt docking for good.
  if (watch_.settled() && xembedTray) {
    return Route::XEmbed;
  }
  return Route::None;
}

void TrayMenu::follow(Route renewed) {
  if (!shown_) {
    return;
  }
  const Route now = route();
  if (now == Route::None) {
    icon_.reset();
  } else if (!icon_ || now != iconRoute_ || now == renewed) {
    makeIcon(now);
  }
  iconRoute_ = now;
}

TrayMenu::Route& TrayMenu::qtTrayKind() {
  // Qt's choice holds for the whole process, whichever menu made the first icon.
  static Route kind = Route::None;
  return kind;
}

void TrayMenu::makeIcon(Route kind) {
  icon_.reset();
  if (qtTrayKind() == Route::None) {
    qtTrayKind() = kind;
  }
  icon_ = std::make_unique<QSystemTrayIcon>(QIcon(QStringLiteral(":/icons/tindrel.svg")));
  icon_->setToolTip(QStringLiteral("Tindrel"));
  icon_->setContextMenu(&menu_);
  connect(icon_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) {
              emit openWindowRequested();
            }
          });
  icon_->show();
}

void TrayMenu::update() {
  const bool local = transfers_->localNetworkMode();
  localSeparator_->setVisible(local);
  status_->setVisible(local);
  receive_->setVisible(local);
  status_->setText(transfers_->receiveStatus());
  receive_->setChecked(transfers_->wirelessReceiveEnabled());
  receive_->setEnabled(!transfers_->busy() && !transfers_->wirelessRequiresPlan());
}

}  // namespace tindrel::app
