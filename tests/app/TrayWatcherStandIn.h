#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>

#include "app/AppTestSupport.h"

namespace tindrel::testing {

// The stand-in StatusNotifierWatcher, a process of its own on the private session bus: Qt's tray
// asks it things with blocking calls, which a watcher on this test's own thread could not answer.
class WatcherStandIn {
 public:
  WatcherStandIn() {
    process_.setProgram(QStringLiteral(TINDREL_TRAY_HOST_STANDIN));
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
  }
  ~WatcherStandIn() { stop(); }

  bool ready() { return waitForLine("ready"); }
  // The host registers or leaves; true once the watcher has told the bus.
  bool setHost(bool registered) {
    const QByteArray command = registered ? "host" : "nohost";
    process_.write(command + '\n');
    return waitForLine("done " + command);
  }
  // Icons registered so far.
  int registrations() {
    read();
    int count = 0;
    for (const QByteArray& line : lines_) {
      if (line.startsWith("registered ")) ++count;
    }
    return count;
  }
  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.closeWriteChannel();
    if (!process_.waitForFinished(20'000)) process_.kill();
    process_.waitForFinished(20'000);
  }

 private:
  void read() {
    while (process_.canReadLine()) lines_.append(process_.readLine().trimmed());
  }
  bool waitForLine(const QByteArray& wanted) {
    return waitUntil([&] {
      read();
      return lines_.contains(wanted);
    });
  }

  QProcess process_;
  QList<QByteArray> lines_;
};

}  // namespace tindrel::testing
