#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <utility>

namespace tindrel::controller::testing {

// An application as GIO calls one that is D-Bus activatable: it records the files it is asked
// to open and takes them, or refuses them with an error as an application that cannot open them
// does.
class ApplicationStandIn : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

 public:
  bool refuses = false;
  // Keeps the call unanswered until refuseHeldCall.
  bool holdsTheAnswer = false;
  QStringList opened;

  void refuseHeldCall() {
    held.front().first.send(held.front().second.createErrorReply(
        QStringLiteral("org.tindrel.Test.Error.CannotOpen"), QStringLiteral("Too late")));
    held.clear();
  }

 public slots:
  Q_SCRIPTABLE void Open(const QStringList& uris, const QVariantMap& platformData) {
    Q_UNUSED(platformData);
    opened += uris;
    if (holdsTheAnswer) {
      setDelayedReply(true);
      held.append({connection(), message()});
    } else if (refuses) {
      sendErrorReply(QStringLiteral("org.tindrel.Test.Error.CannotOpen"),
                     QStringLiteral("The stand-in does not open files"));
    }
  }
  Q_SCRIPTABLE void Activate(const QVariantMap& platformData) { Q_UNUSED(platformData); }

 private:
  QList<std::pair<QDBusConnection, QDBusMessage>> held;
};

// `standIn` as the application `busName` on a connection of its own to the session bus, at the
// object path GIO calls, for as long as this lives.
class ApplicationOnBus {
 public:
  ApplicationOnBus(ApplicationStandIn& standIn, const QString& busName)
      : name_(busName),
        path_(QLatin1Char('/') + QString(busName).replace(QLatin1Char('.'), QLatin1Char('/'))),
        bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, busName)) {
    registered_ = bus_.registerObject(path_, &standIn, QDBusConnection::ExportScriptableSlots) &&
                  bus_.registerService(name_);
  }
  ~ApplicationOnBus() {
    bus_.unregisterService(name_);
    bus_.unregisterObject(path_);
    QDBusConnection::disconnectFromBus(name_);
  }
  ApplicationOnBus(const ApplicationOnBus&) = delete;
  ApplicationOnBus& operator=(const ApplicationOnBus&) = delete;

  bool registered() const { return registered_; }

 private:
  QString name_;
  QString path_;
  QDBusConnection bus_;
  bool registered_ = false;
};

}  // namespace tindrel::controller::testing
