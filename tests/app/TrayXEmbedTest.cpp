#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QDBusConnection>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/AppTestSupport.h"
#include "app/TrayWatcherStandIn.h"
#include "app/ports/PlainTransferPort.h"
#include "app/tray/TrayMenu.h"

namespace tindrel::app {
namespace {

using testing::waitUntil;
using testing::WatcherStandIn;

constexpr xcb_window_t kNoWindow = XCB_WINDOW_NONE;
constexpr xcb_atom_t kNoAtom = XCB_ATOM_NONE;

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

// The lab's X server as the tray sees it: who owns the tray selection, and which windows sit
// inside whose. Read on Qt's own connection of this test process.
class XDisplay {
 public:
  XDisplay() {
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
      connection_ = x11->connection();
    }
    if (connection_) {
      root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
      selection_ = atom("_NET_SYSTEM_TRAY_S0");
      pidAtom_ = atom("_NET_WM_PID");
    }
  }

  bool open() const { return connection_ != nullptr; }

  xcb_window_t traySelectionOwner() const {
    const ReplyPtr<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection_),
                                      nullptr),
        &std::free);
    return reply ? reply->owner : kNoWindow;
  }

  // Whether a window of process `tray` holds a shown window of this process: the icon docked.
  bool trayHoldsOurWindow(qint64 tray) const {
    for (const xcb_window_t top : children(root_)) {
      if (pidOf(top) == tray && holdsShownWindowOf(top, ::getpid())) {
        return true;
      }
    }
    return false;
  }

 private:
  xcb_atom_t atom(const char* name) const {
    const ReplyPtr<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr),
        &std::free);
    return reply ? reply->atom : kNoAtom;
  }

  std::vector<xcb_window_t> children(xcb_window_t window) const {
    const ReplyPtr<xcb_query_tree_reply_t> reply(
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr),
        &std::free);
    if (!reply) return {};
    const xcb_window_t* first = xcb_query_tree_children(reply.get());
    return {first, first + xcb_query_tree_children_length(reply.get())};
  }

  qint64 pidOf(xcb_window_t window) const {
    const ReplyPtr<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr),
        &std::free);
    if (!reply || xcb_get_property_value_length(reply.get()) != sizeof(std::uint32_t)) return 0;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  }

  bool shown(xcb_window_t window) const {
    const ReplyPtr<xcb_get_window_attributes_reply_t> reply(
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window),
                                        nullptr),
        &std::free);
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
  }

  bool holdsShownWindowOf(xcb_window_t window, qint64 pid) const {
    for (const xcb_window_t child : children(window)) {
      if ((pidOf(child) == pid && shown(child)) || holdsShownWindowOf(child, pid)) {
        return true;
      }
    }
    return false;
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = kNoWindow;
  xcb_atom_t selection_ = kNoAtom;
  xcb_atom_t pidAtom_ = kNoAtom;
};

// A real XEmbed tray, trayer, on the lab's X server.
class Trayer {
 public:
  explicit Trayer(const XDisplay& display) : display_(display) {
    process_.setProgram(QStandardPaths::findExecutable(QStringLiteral("trayer")));
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start();
  }
  ~Trayer() { stop(); }

  // True once it runs and owns the tray selection.
  bool ready() {
    return process_.waitForStarted(20'000) &&
           waitUntil([&] { return display_.traySelectionOwner() != kNoWindow; });
  }
  bool holdsIcon() const { return display_.trayHoldsOurWindow(process_.processId()); }
  void stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(20'000)) process_.kill();
    process_.waitForFinished(20'000);
  }

 private:
  const XDisplay& display_;
  QProcess process_;
};

class TrayXEmbedPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TINDREL_PRIVATE_SESSION_BUS")) {
      GTEST_SKIP() << "needs the private session bus and X server of the tray lab";
    }
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !display.open()) {
      GTEST_SKIP() << "needs the tray lab's X server";
    }
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
        << "trayer is missing: run scripts/setup";
    // The lab's bus has no StatusNotifierWatcher: the panel's X11 tray is the only one. The X
    // server lets go of an earlier test's tray once it sees that process gone.
    ASSERT_TRUE(waitUntil([&] { return display.traySelectionOwner() == kNoWindow; }))
        << "a tray of an earlier test stayed";
  }

  PlainTransferPort port;
  XDisplay display;
};

// Fault: without a StatusNotifier host no icon was ever made, so an XEmbed panel running when
// the application started stayed empty.
TEST_F(TrayXEmbedPanel, IconDocksInATrayStartedBeforeTheApplication) {
  Trayer trayer(display);
  ASSERT_TRUE(trayer.ready());

  TrayMenu tray(&port);
  tray.show();
  EXPECT_TRUE(waitUntil([&] { return trayer.holdsIcon(); }));
  EXPECT_TRUE(tray.showsIcon());
}

// Fault: as above, beside a StatusNotifierWatcher that has no host (as one a KDE application
// starts on another desktop), which shows no icon itself.
TEST_F(TrayXEmbedPanel, IconDocksBesideAWatcherWithoutAHost) {
  WatcherStandIn watcher;
  ASSERT_TRUE(watcher.ready());
  Trayer trayer(display);
  ASSERT_TRUE(trayer.ready());

  TrayMenu tray(&port);
  tray.show();
  EXPECT_TRUE(waitUntil([&] { return trayer.holdsIcon(); }));
  EXPECT_EQ(watcher.registrations(), 0);
}

// Fault: as above, for a session without any bus, where no StatusNotifier tray can exist.
TEST_F(TrayXEmbedPanel, IconDocksWithoutASessionBus) {
  Trayer trayer(display);
  ASSERT_TRUE(trayer.ready());

  TrayMenu tray(&port, nullptr, QDBusConnection(QStringLiteral("tindrel-tray-no-bus")));
  tray.show();
  EXPECT_TRUE(waitUntil([&] { return trayer.holdsIcon(); }));
}

// Fault: an XEmbed panel that started after the application (start at sign-in often wins that
// race) never got the icon.
TEST_F(TrayXEmbedPanel, IconDocksInATrayStartedAfterTheApplication) {
  TrayMenu tray(&port);
  tray.show();
  ASSERT_TRUE(waitUntil([&] { return tray.hostWatch().settled(); }));
  EXPECT_FALSE(tray.showsIcon()) << "no tray yet, so no icon";

  Trayer trayer(display);
  ASSERT_TRUE(trayer.ready());
  EXPECT_TRUE(waitUntil([&] { return trayer.holdsIcon(); }));
}

// Fault pinned: the icon follows the tray there is now, so a restarted panel gets it again.
TEST_F(TrayXEmbedPanel, IconDocksAgainWhenTheTrayGoesAndComesBack) {
  auto trayer = std::make_unique<Trayer>(display);
  ASSERT_TRUE(trayer->ready());
  TrayMenu tray(&port);
  tray.show();
  ASSERT_TRUE(waitUntil([&] { return trayer->holdsIcon(); }));

  trayer->stop();
  EXPECT_TRUE(waitUntil([&] { return !tray.showsIcon(); }));
  EXPECT_EQ(display.traySelectionOwner(), kNoWindow);

  trayer = std::make_unique<Trayer>(display);
  ASSERT_TRUE(trayer->ready());
  EXPECT_TRUE(waitUntil([&] { return trayer->holdsIcon(); }));
  EXPECT_TRUE(tray.showsIcon());
}

}  // namespace
}  // namespace tindrel::app
