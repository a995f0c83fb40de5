#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QGuiApplication>
#include <QKeySequence>
#include <QProcess>
#include <QStringList>
#include <cstdlib>
#include <memory>

#include "app/AppTestSupport.h"
#include "app/ports/PlainTransferPort.h"
#include "app/tray/TrayMenu.h"

namespace tindrel::app {
namespace {

using testing::waitUntil;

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

class TrayHostSessionBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TINDREL_PRIVATE_SESSION_BUS")) {
      GTEST_SKIP() << "needs the private session bus of the tray lab";
    }
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
  }

  // Qt has a tray of the session bus only on a desktop platform; offscreen shows none, and then
  // only the icon's own state can be checked.
  static bool qtTrayOnBus() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

  PlainTransferPort port;
};

// Fault: Qt was asked about the tray before any host existed and kept its "no" for the whole
// process, so a panel that started after the app never got the icon.
TEST_F(TrayHostSessionBus, IconRegistersWithAHostThatAppearsAfterStart) {
  TrayMenu tray(&port);
  tray.show();
  EXPECT_FALSE(tray.showsIcon());
  // The first answer (no watcher) is in before the watcher starts, so the next one is its.
  ASSERT_TRUE(waitUntil([&] { return tray.hostWatch().settled(); }));
  EXPECT_FALSE(tray.hostWatch().watcherPresent());
  const int before = tray.hostWatch().answers();

  WatcherStandIn watcher;
  ASSERT_TRUE(watcher.ready());
  ASSERT_TRUE(waitUntil([&] { return tray.hostWatch().answers() > before; }));
  EXPECT_TRUE(tray.hostWatch().watcherPresent());
  EXPECT_FALSE(tray.showsIcon()) << "a watcher without a host shows no tray";

  ASSERT_TRUE(watcher.setHost(true));
  EXPECT_TRUE(waitUntil([&] { return tray.showsIcon(); }));
  if (qtTrayOnBus()) {
    EXPECT_TRUE(waitUntil([&] { return watcher.registrations() == 1; }));
  }
  EXPECT_EQ(tray.menu().actions().last()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
}

// Fault: the icon registered once; after the panel restarted the tray stayed empty.
TEST_F(TrayHostSessionBus, IconRegistersAgainWhenTheHostGoesAndComesBack) {
  auto watcher = std::make_unique<WatcherStandIn>();
  ASSERT_TRUE(watcher->ready());
  ASSERT_TRUE(watcher->setHost(true));
  TrayMenu tray(&port);
  tray.show();
  ASSERT_TRUE(waitUntil([&] { return tray.showsIcon(); }));
  const int expected = qtTrayOnBus() ? 1 : 0;
  EXPECT_TRUE(waitUntil([&] { return watcher->registrations() == expected; }));

  // The host leaves while its watcher stays, then registers again.
  ASSERT_TRUE(watcher->setHost(false));
  EXPECT_TRUE(waitUntil([&] { return !tray.showsIcon(); }));
  ASSERT_TRUE(watcher->setHost(true));
  EXPECT_TRUE(waitUntil([&] { return tray.showsIcon(); }));
  EXPECT_TRUE(waitUntil([&] { return watcher->registrations() == 2 * expected; }));

  // The whole panel goes, watcher and all, and a new one starts.
  watcher->stop();
  EXPECT_TRUE(waitUntil([&] { return !tray.showsIcon(); }));
  watcher = std::make_unique<WatcherStandIn>();
  ASSERT_TRUE(watcher->ready());
  ASSERT_TRUE(watcher->setHost(true));
  EXPECT_TRUE(waitUntil([&] { return tray.showsIcon(); }));
  EXPECT_TRUE(waitUntil([&] { return watcher->registrations() == expected; }));
}

}  // namespace
}  // namespace tindrel::app
