#include "app/tray/TrayHostWatch.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>

namespace tindrel::app {

namespace {

// The StatusNotifier names that desktops drawing tray icons from the session bus use.
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kWatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kHostRegisteredProperty = QStringLiteral("IsStatusNotifierHostRegistered");
const QString kHostRegisteredSignal = QStringLiteral("StatusNotifierHostRegistered");
const QString kHostUnregisteredSignal = QStringLiteral("StatusNotifierHostUnregistered");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// A watcher that does not answer within this counts as no host until its next change.
constexpr int kAskTimeoutMs = 5000;

}  // namespace

TrayHostWatch::TrayHostWatch(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

void TrayHostWatch::start() {
  if (started_) {
    return;
  }
  started_ = true;
  if (!bus_.isConnected()) {
    // Without a bus no host can come; that is known at once.
    settled_ = true;
    emit answered();
    return;
  }
  watcher_.setConnection(bus_);
  watcher_.setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
  watcher_.addWatchedService(kWatcherService);
  connect(&watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
          &TrayHostWatch::watcherOwnerChanged);
  bus_.connect(kWatcherService, kWatcherPath, kWatcherInterface, kHostRegisteredSignal, this,
               SLOT(hostRegisteredSignal()));
  bus_.connect(kWatcherService, kWatcherPath, kWatcherInterface, kHostUnregisteredSignal, this,
               SLOT(hostUnregisteredSignal()));
  ask();
}

void TrayHostWatch::hostRegisteredSignal() { ask(); }

void TrayHostWatch::hostUnregisteredSignal() {
  // Another host may still be there; the read tells.
  lose();
  ask();
}

void TrayHostWatch::watcherOwnerChanged(const QString&, const QString&, const QString& newOwner) {
  lose();
  if (!newOwner.isEmpty()) {
    ask();
  }
}

void TrayHostWatch::ask() {
  QDBusMessage call = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                     kPropertiesInterface, QStringLiteral("Get"));
  call << kWatcherInterface << kHostRegisteredProperty;
  // Asking starts nothing: a watcher the bus would start just to answer has no host.
  call.setAutoStartService(false);
  const quint64 number = ++asked_;
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call, kAskTimeoutMs), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending, number] {
    pending->deleteLater();
    if (number != asked_) {
      return;
    }
    const QDBusPendingReply<QDBusVariant> reply = *pending;
    answer(!reply.isError() && reply.value().variant().toBool());
  });
}

void TrayHostWatch::answer(bool registered) {
  ++answers_;
  settled_ = true;
  if (registered != registered_) {
    registered_ = registered;
    if (registered_) {
      emit hostAppeared();
    } else {
      emit hostLost();
    }
  }
  emit answered();
}

void TrayHostWatch::lose() {
  if (registered_) {
    registered_ = false;
    emit hostLost();
  }
}

}  // namespace tindrel::app
