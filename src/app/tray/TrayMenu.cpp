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

  // A host that comes back gets a new icon: registering afresh is what makes the new host
  // show it.
  connect(&watch_, &TrayHostWatch::hostAppeared, this, [this] {
    if (shown_) makeIcon();
  });
  connect(&watch_, &TrayHostWatch::hostLost, this, [this] { icon_.reset(); });
}

TrayMenu::~TrayMenu() = default;

void TrayMenu::show() {
  if (shown_) {
    return;
  }
  shown_ = true;
  watch_.start();
  if (watch_.hostRegistered()) {
    makeIcon();
  }
}

void TrayMenu::makeIcon() {
  icon_.reset();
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
