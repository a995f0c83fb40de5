#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QGuiApplication>
#include <QKeySequence>
#include <cstdlib>
#include <memory>

#include "app/AppTestSupport.h"
#include "app/TrayWatcherStandIn.h"
#include "app/ports/PlainTransferPort.h"
#include "app/tray/TrayMenu.h"

namespace tindrel::app {
namespace {

using testing::waitUntil;
using testing::WatcherStandIn;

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
  const int before = tray.hostWatch().answers();

  WatcherStandIn watcher;
  ASSERT_TRUE(watcher.ready());
  ASSERT_TRUE(waitUntil([&] { return tray.hostWatch().answers() > before; }));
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
