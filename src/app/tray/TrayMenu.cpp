#include "app/tray/TrayMenu.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QIcon>

namespace tindrel::app {

namespace {

// Where desktops that draw tray icons from the session bus register their host.
const QString kStatusNotifierWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

}  // namespace

TrayMenu::TrayMenu(TransferPort* transfers, QObject* parent, Availability available,
                   std::chrono::milliseconds recheck)
    : QObject(parent), transfers_(transfers), available_(std::move(available)) {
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

  recheck_.setInterval(recheck);
  connect(&recheck_, &QTimer::timeout, this, &TrayMenu::lookForTray);
}

TrayMenu::~TrayMenu() = default;

bool TrayMenu::available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayMenu::show() {
  if (icon_ || recheck_.isActive()) {
    return;
  }
  if (available_()) {
    makeIcon();
    return;
  }
  recheck_.start();
  auto bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    auto* watcher = new QDBusServiceWatcher(kStatusNotifierWatcher, bus,
                                            QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &TrayMenu::lookForTray);
  }
}

void TrayMenu::lookForTray() {
  if (icon_ || !available_()) {
    return;
  }
  recheck_.stop();
  makeIcon();
}

void TrayMenu::makeIcon() {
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
