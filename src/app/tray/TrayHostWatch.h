#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>

namespace tindrel::app {

// Follows whether a tray host is registered with the desktop's StatusNotifierWatcher on the
// session bus: the watcher's name coming and going, and its host signals, each answered by one
// read of IsStatusNotifierHostRegistered. Nothing polls; between changes no timer runs.
class TrayHostWatch : public QObject {
  Q_OBJECT

 public:
  explicit TrayHostWatch(QDBusConnection bus, QObject* parent = nullptr);

  // Starts following, once; the first answer comes from a read made now.
  void start();
  bool hostRegistered() const { return registered_; }
  // Whether it is known yet if a host is there: after the first read's answer, or at once
  // without a bus.
  bool settled() const { return settled_; }
  // Answers read so far, for waiting on in checks.
  int answers() const { return answers_; }

 signals:
  // A host is registered now where none was, or the one there was went and one came back.
  void hostAppeared();
  // The host or the watcher went.
  void hostLost();
  // A read was answered (or, without a bus, start() found none to make), after any of the two
  // above that the answer brought.
  void answered();

 private slots:
  void hostRegisteredSignal();
  void hostUnregisteredSignal();

 private:
  void watcherOwnerChanged(const QString& service, const QString& oldOwner,
                           const QString& newOwner);
  void ask();
  void answer(bool registered);
  void lose();

  QDBusConnection bus_;
  QDBusServiceWatcher watcher_;
  bool started_ = false;
  bool registered_ = false;
  bool settled_ = false;
  // Only the newest read's answer counts; an older one may describe a watcher already gone.
  quint64 asked_ = 0;
  int answers_ = 0;
};

}  // namespace tindrel::app
