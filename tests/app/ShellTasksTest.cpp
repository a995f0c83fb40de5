/*
 * Exercises shell behaviour with the real classes on a live Qt event loop: the quit shortcut, the
 * background sync loop, the re-read on activation and the reduced-motion rules. PlainTransferPort
 * takes the place of a real backend and counts the calls that reach it, so tests compare counts.
 * Positive checks wait with waitUntil; negative ones give it a short time and expect it to fail.
 * The motion tests go from the pure rules and parsers to the reader fed by a temporary file or
 * script.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <stop_token>

#include "app/AppTestSupport.h"
#include "app/entry/TindrelAppDelegate.h"
#include "app/files/Thumbnails.h"
#include "app/ports/PlainTransferPort.h"
#include "app/tray/TrayMenu.h"
#include "app/window/DesktopMotion.h"
#include "app/window/LocalSyncLoop.h"
#include "app/window/WindowHost.h"
#include "support/InMemoryKeychain.h"
#include "support/TempDir.h"

namespace tindrel::app {
namespace {

using namespace std::chrono_literals;
using testing::waitUntil;

// Any request to the account service goes to a closed port on loopback, never out.
const QString kLoopbackAccountService = QStringLiteral("https://127.0.0.1:9/api/tindrel/device/");

// Fault: the shortcut sat on the tray menu's action only, so without a tray nothing quit.
TEST(QuitShortcut, CtrlQInTheWindowQuitsWithNoTray) {
  // With a tray present, its menu action could answer the shortcut and the test would prove
  // nothing about the window.
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the offscreen platform has no tray";
  LaunchOptions options;
  options.accountServiceURL = kLoopbackAccountService;
  TindrelAppDelegate delegate(options, std::make_shared<testing::InMemoryKeychain>());
  QSignalSpy quit(&delegate, &TindrelAppDelegate::quitRequested);
  delegate.start();
  QQuickWindow* window = delegate.windowHost().window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  // Qt matches a window shortcut only in the active window, so the key must wait until activation
  // is confirmed.
  window->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(waitUntil([&] { return quit.count() == 1; }));
}

// Fault: a timer started a sync every second without waiting, so syncs piled up behind a stalled
// keychain and could publish out of order.
TEST(LocalSyncLoop, AStalledSyncHoldsBackTheNextOne) {
  PlainTransferPort port;
  // Held before the loop starts, so that the very first sync is the one that hangs.
  port.holdSyncs(true);
  std::stop_source stop;
  // Returns with the first sync already started, as the next check does not wait. At 5 ms a
  // period, the 300 ms below would fit about 60 more syncs.
  localSyncLoop(&port, 5ms, stop.get_token());
  ASSERT_EQ(port.syncsStarted(), 1);
  // Many periods pass while the first sync hangs: no second one starts.
  EXPECT_FALSE(waitUntil([&] { return port.syncsStarted() > 1; }, 300ms));
  port.holdSyncs(false);
  // Three starts mean the held sync ended and at least two more followed it.
  EXPECT_TRUE(waitUntil([&] { return port.syncsStarted() >= 3; }));
  stop.request_stop();
  const int atStop = port.syncsStarted();
  EXPECT_FALSE(waitUntil([&] { return port.syncsStarted() > atStop; }, 100ms));
}

TEST(WindowHostActivation, BecomingActiveReadsTheSignInEntryAgain) {
  testing::TempDir dir;
  QSettings settings(QString::fromStdString((dir / "settings.ini").string()), QSettings::IniFormat);
  PlainTransferPort port;
  ThumbnailService thumbnails;
  // Declared last, so the host is destroyed before the port, settings and thumbnails it points to.
  WindowHost host(&port, nullptr, &settings, &thumbnails);
  host.show();
  ASSERT_TRUE(host.window());
  const auto reads = [&] { return port.launchAtLoginReads(); };
  // Taken after show(), so reads made while the window opens do not count.
  const auto before = reads();
  emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_EQ(reads(), before);
  emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(reads(), before + 1);
}

TEST(DesktopMotionRules, FollowTheDesktopWhereItSaysSomething) {
  struct Case {
    std::optional<double> kde;
    std::optional<bool> gnome;
    bool reduced;
  };
  // Either desktop is enough to reduce motion: a KDE factor of 0 or GNOME animations switched off.
  // The other's opposite answer does not cancel it, as {1.0, false} and {0.0, true} show, and a
  // factor of 0.5 is not a reduction.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},
      {0.0, std::nullopt, true},
      {0.5, std::nullopt, false},
      {std::nullopt, false, true},
      {std::nullopt, true, false},
      {1.0, false, true},
      {0.0, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reducedMotion(c.kde, c.gnome), c.reduced)
        << (c.kde ? *c.kde : -1) << " " << (c.gnome ? int(*c.gnome) : -1);
  }
  EXPECT_EQ(gsettingsBoolean("false\n"), false);
  EXPECT_EQ(gsettingsBoolean("true\n"), true);
  // Unknown output must give nullopt, not false: false means animations are off and would reduce
  // motion.
  EXPECT_EQ(gsettingsBoolean("No such schema “org.gnome.desktop.interface”\n"), std::nullopt);
  EXPECT_EQ(gsettingsBoolean(""), std::nullopt);
  EXPECT_EQ(animationFactor(QVariant(QStringLiteral("0"))), 0.0);
  EXPECT_EQ(animationFactor(QVariant(QStringLiteral("0.25"))), 0.25);
  // A failed Qt number conversion yields 0, which would read as reduced motion, so text and an
  // invalid variant must give nullopt.
  EXPECT_EQ(animationFactor(QVariant(QStringLiteral("fast"))), std::nullopt);
  EXPECT_EQ(animationFactor(QVariant()), std::nullopt);
}

TEST(DesktopMotionReader, ReadsKdeGlobalsAndFollowsItsChange) {
  testing::TempDir dir;
  const QString path = QString::fromStdString((dir / "kdeglobals").string());
  // The file closes, and so flushes, when the lambda returns, so the next read sees the whole
  // text. A failed ASSERT here leaves only the lambda, not the test.
  const auto write = [&](const char* text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  };
  write("[General]\nColorScheme=Breeze\n\n[KDE]\nAnimationDurationFactor=0\n");
  DesktopMotion motion(path, QString());
  EXPECT_TRUE(motion.reduced());
  QSignalSpy changed(&motion, &DesktopMotion::changed);
  write("[KDE]\nAnimationDurationFactor=0.5\n");
  // Called directly, so the result does not depend on when a file change is noticed.
  motion.read();
  EXPECT_FALSE(motion.reduced());
  EXPECT_EQ(changed.count(), 1);
}

TEST(DesktopMotionReader, TakesGnomesAnswerFromGsettings) {
  testing::TempDir dir;
  // A stand-in for the gsettings tool that answers as GNOME does with animations off.
  const QString tool = QString::fromStdString((dir / "gsettings").string());
  QFile script(tool);
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  // Prints an answer only for exactly these arguments; any other call gets empty output and the
  // test times out.
  script.write(
      "#!/bin/sh\n[ \"$*\" = \"get org.gnome.desktop.interface enable-animations\" ] && "
      "echo false\n");
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // The KDE file does not exist, so only the tool can supply an answer.
  DesktopMotion motion(QString::fromStdString((dir / "none").string()), tool);
  EXPECT_TRUE(waitUntil([&] { return motion.reduced(); }));
}

}  // namespace
}  // namespace tindrel::app
