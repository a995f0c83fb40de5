// A stand-in for a desktop's StatusNotifierWatcher, for the tray tests on a private session bus:
// owns the watcher's name, says on standard output "ready" once it does and "registered NAME" for
// each icon that registers, and takes "host" and "nohost" on standard input to have a tray host
// register or leave.
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>
#include <cstdio>

namespace {

class Watcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)

 public:
  bool hostRegistered() const { return host_; }
  QStringList items() const { return items_; }
  int protocolVersion() const { return 0; }

  void setHost(bool host) {
    if (host == host_) return;
    host_ = host;
    if (host_) {
      emit StatusNotifierHostRegistered();
    } else {
      emit StatusNotifierHostUnregistered();
    }
  }

 public slots:
  void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
    // Qt names its icon by its bus service; an object path alone means the caller's own name.
    const QString name = service.startsWith(QLatin1Char('/')) ? message.service() : service;
    items_.append(name);
    std::printf("registered %s\n", qPrintable(name));
    std::fflush(stdout);
    emit StatusNotifierItemRegistered(name);
  }
  void RegisterStatusNotifierHost(const QString&) { setHost(true); }

 signals:
  void StatusNotifierHostRegistered();
  void StatusNotifierHostUnregistered();
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierItemUnregistered(const QString& service);

 private:
  bool host_ = false;
  QStringList items_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  Watcher watcher;
  if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                              QDBusConnection::ExportAllProperties) ||
      !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
    std::fprintf(stderr, "could not own the watcher's name\n");
    return 1;
  }
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QByteArray pending;
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char buffer[256];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
      app.quit();
      return;
    }
    pending.append(buffer, got);
    qsizetype end;
    while ((end = pending.indexOf('\n')) >= 0) {
      const QByteArray line = pending.left(end).trimmed();
      pending.remove(0, end + 1);
      if (line == "host") watcher.setHost(true);
      if (line == "nohost") watcher.setHost(false);
      std::printf("done %s\n", line.constData());
      std::fflush(stdout);
    }
  });
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}

#include "tray_host_standin.moc"
