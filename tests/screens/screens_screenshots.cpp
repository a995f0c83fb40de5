// Renders the transfer screens in their states as PNG files for people to look at:
//   screens_screenshots [--check] [DIR]
// Each state is laid out in the room the window gives its page at 1280×800, 1000×700 and
// 760×560, and named after that window size. With --check it measures every state it renders (or
// as well, given a folder): each text and control must lie where the window shows it, or where
// scrolling brings it, whole.
#include <QFile>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngineExtensionPlugin>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <iostream>
#include <vector>

#include "app/AppTestSupport.h"
#include "app/WindowFit.h"
#include "app/ports/PlainLocalNetworkPort.h"
#include "screens/ActiveTransferView.h"
#include "screens/Codes.h"
#include "screens/ScreenHarness.h"
#include "screens/SetupView.h"

Q_IMPORT_QML_PLUGIN(Tindrel_AppPlugin)

namespace {

using namespace std::chrono_literals;
using tindrel::screens::ActiveTransferView;
using tindrel::screens::SetupView;
using tindrel::screens::testing::ScreenHarness;
namespace lan = tindrel::lan;
namespace codes = tindrel::screens::testcodes;

const QString kSetup = QStringLiteral("TransferSetupPage { Layout.fillWidth: true }");
const QString kLocalNetwork =
    QStringLiteral("LocalNetworkPage { port: localNetwork; Layout.fillWidth: true }");

lan::LANDiscoveredPeer nearbyPeer(const std::string& name, bool supportsPIN) {
  lan::LANDiscoveredPeer p;
  p.id = name + "|_tindrel._tcp|local.";
  p.name = name;
  p.supportsPIN = supportsPIN;
  return p;
}

// The local-network page over a plain port in the given state.
struct LocalNetworkShot {
  tindrel::app::PlainLocalNetworkPort port;
  ScreenHarness screen;
  LocalNetworkShot(int w, int h) : screen(kLocalNetwork, w, h, [this](QQmlEngine& e) { give(e); }) {
    waitForBrowse();
  }
  // In a window of that size, with the page where the window puts it.
  explicit LocalNetworkShot(QSize window)
      : screen(kLocalNetwork, window, tindrel::testing::pageArea(window),
               tindrel::testing::pageColumn(window), [this](QQmlEngine& e) { give(e); }) {
    waitForBrowse();
  }

 private:
  void give(QQmlEngine& engine) {
    engine.rootContext()->setContextProperty(QStringLiteral("localNetwork"), &port);
  }
  // The page starts its browse on the turn after it shows; lists count from then.
  void waitForBrowse() {
    tindrel::testing::waitUntil([this] { return port.browsing(); }, 2s);
  }
};

// The window's sizes whose page room the screens are rendered in, as the window's own pictures
// are taken (the middle one is the width where pages change their layout).
const std::vector<QSize> kWindowSizes{QSize(1280, 800), QSize(1000, 700), QSize(760, 560)};
// The harness puts the screen this far inside its window's left and right edges.
constexpr int kHarnessMargin = 28;

const QString kActive = QStringLiteral(
    "ActiveTransferView { id: transfer }\n"
    "ActiveTransferScreen { view: transfer; Layout.fillWidth: true }");

// Where the pictures go, and whether each is measured.
struct Shots {
  QString folder;  // empty: nothing is saved
  bool measure = false;
  int failures = 0;
};
Shots shots;

bool save(ScreenHarness& h, const QString&, const QString& name) {
  if (!h.window()) {
    std::fprintf(stderr, "%s: %s\n", qPrintable(name), qPrintable(h.error()));
    ++shots.failures;
    return false;
  }
  h.waitForExposed();
  // Let layouts and popups settle on the event loop before the grab.
  tindrel::testing::waitUntil([] { return false; }, 300ms);
  bool ok = true;
  if (shots.measure) {
    const tindrel::testing::WindowFit fit = tindrel::testing::measureSettledWindowFit(*h.window());
    for (const QString& line : fit.outside) {
      std::cerr << "screens-" << name.toStdString() << ": " << line.toStdString() << '\n';
      ok = false;
    }
  }
  if (!shots.folder.isEmpty()) {
    const QString path = shots.folder + QStringLiteral("/screens-") + name + QStringLiteral(".png");
    if (!h.window()->grabWindow().save(path)) ok = false;
    std::printf("%s\n", qPrintable(path));
  }
  if (!ok) ++shots.failures;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  QGuiApplication app(argc, argv);
  const std::optional<tindrel::testing::ShotArguments> arguments =
      tindrel::testing::shotArguments(argc, argv);
  if (!arguments) {
    std::fprintf(stderr, "usage: screens_screenshots [--check] [DIR]\n");
    return 2;
  }
  shots.folder = arguments->folder;
  shots.measure = arguments->measure;
  const QString dir = shots.folder;
  // Sample files for the rows, in a folder of this run's own.
  QTemporaryDir files;
  QStringList chosen;
  for (const char* name : {"Holiday photos.zip", "Budget 2026.xlsx", "notes.txt"}) {
    QFile file(files.filePath(QString::fromUtf8(name)));
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(120'000, 'x'));
    chosen << file.fileName();
  }
  bool ok = true;
  // Each state at the room each of the window's sizes gives its page, named after the window's
  // size as the window's own pictures are: "screens-hosted-pin-760x560".
  const auto render = [&](const char* state,
                          const std::function<bool(int, int, const QString&)>& shot) {
    for (const QSize window : kWindowSizes) {
      const QSize room = tindrel::testing::pageRoom(window);
      const QString name = QStringLiteral("%1-%2x%3")
                               .arg(QString::fromUtf8(state))
                               .arg(window.width())
                               .arg(window.height());
      ok &= shot(room.width() + 2 * kHarnessMargin, room.height(), name);
    }
  };

  // A popover opens over whatever lies around the page, the window's sidebar and header bar
  // included: states with one are rendered in a window of each size, the screen where the window
  // puts its page, so the popover is placed in the room the window gives it.
  const auto renderInWindow = [&](const char* state,
                                  const std::function<bool(QSize, const QString&)>& shot) {
    for (const QSize window : kWindowSizes) {
      ok &= shot(window, QStringLiteral("%1-%2x%3")
                             .arg(QString::fromUtf8(state))
                             .arg(window.width())
                             .arg(window.height()));
    }
  };

  render("send-empty", [&](int w, int h, const QString& name) {
    ScreenHarness s(kSetup, w, h);
    return save(s, dir, name);
  });
  render("send-files-chosen", [&](int w, int h, const QString& name) {
    ScreenHarness s(kSetup, w, h);
    if (auto* v = s.object<SetupView>()) {
      v->setProperty("hasRelay", true);
      v->setProperty("hasSelection", true);
      v->setProperty("sendCode", QString::fromStdString(codes::kRelayCode));
      s.find(QStringLiteral("macTransferSetupPage"))->setProperty("selectedFiles", chosen);
    }
    return save(s, dir, name);
  });
  render("send-local-network", [&](int w, int h, const QString& name) {
    ScreenHarness s(kSetup, w, h);
    if (auto* v = s.object<SetupView>()) {
      v->setProperty("sendCode", QString::fromStdString(codes::kLANCode));
      v->setProperty("receiverStatus", QStringLiteral("verified"));
      const auto receiver = [](const char* receiverName, bool isChosen) {
        return QVariantMap{{QStringLiteral("id"), QString::fromUtf8(receiverName)},
                           {QStringLiteral("name"), QString::fromUtf8(receiverName)},
                           {QStringLiteral("chosen"), isChosen}};
      };
      s.find(QStringLiteral("macTransferSetupPage"))
          ->setProperty("nearbyReceivers", QVariantList{receiver("Ada’s laptop", true),
                                                        receiver("Kitchen desktop", false)});
      s.find(QStringLiteral("macTransferSetupPage"))
          ->setProperty("chosenReceiver", QStringLiteral("Ada’s laptop"));
    }
    return save(s, dir, name);
  });
  render("receive-no-code", [&](int w, int h, const QString& name) {
    ScreenHarness s(kSetup, w, h);
    if (auto* v = s.object<SetupView>()) {
      v->setProperty("method", QStringLiteral("Cable"));
      v->setProperty("direction", QStringLiteral("Receive"));
    }
    return save(s, dir, name);
  });
  renderInWindow("receive-code-and-qr", [&](QSize window, const QString& name) {
    ScreenHarness s(kSetup, window, tindrel::testing::pageArea(window),
                    tindrel::testing::pageColumn(window));
    if (auto* v = s.object<SetupView>()) {
      v->setProperty("hasRelay", true);
      v->setProperty("direction", QStringLiteral("Receive"));
      s.find(QStringLiteral("macTransferSetupPage"))
          ->setProperty("receiveCode", QString::fromStdString(codes::kRelayCode));
      s.find(QStringLiteral("macTransferSetupPage"))->setProperty("showingCodeQR", true);
    }
    return save(s, dir, name);
  });
  using LNValues = tindrel::app::PlainLocalNetworkPort::Values;
  render("connect-no-devices", [&](int w, int h, const QString& name) {
    LocalNetworkShot s(w, h);
    s.port.setValues(LNValues{});
    return save(s.screen, dir, name);
  });
  render("connect-two-devices", [&](int w, int h, const QString& name) {
    LocalNetworkShot s(w, h);
    s.port.setValues(LNValues{});
    s.port.deliverNearby({nearbyPeer("Ada’s laptop", true), nearbyPeer("Kitchen desktop", false)});
    return save(s.screen, dir, name);
  });
  renderInWindow("connect-code-popover", [&](QSize window, const QString& name) {
    LocalNetworkShot s(window);
    LNValues v;
    v.wirelessReceiveCode = QString::fromStdString(codes::kLANCode);
    v.wirelessReceiveEnabled = true;
    s.port.setValues(v);
    s.port.deliverNearby({nearbyPeer("Ada’s laptop", true)});
    s.port.showMyCode();
    return save(s.screen, dir, name);
  });
  render("pin-entry", [&](int w, int h, const QString& name) {
    LocalNetworkShot s(w, h);
    s.port.setValues(LNValues{});
    s.port.deliverNearby({nearbyPeer("Ada’s laptop", true), nearbyPeer("Studio iMac", true)});
    s.port.beginPINEntry();
    s.port.setPinText(QStringLiteral("4801"));
    return save(s.screen, dir, name);
  });
  render("pin-entry-prompt", [&](int w, int h, const QString& name) {
    LocalNetworkShot s(w, h);
    LNValues v;
    v.openingPIN = true;
    v.outgoingPrompt = std::make_shared<lan::LANPinPrompt>(std::nullopt, "480159",
                                                           std::chrono::system_clock::now() + 47s);
    s.port.setValues(v);
    s.port.beginPINEntry();
    s.port.setPinText(QStringLiteral("480159"));
    return save(s.screen, dir, name);
  });
  render("hosted-pin", [&](int w, int h, const QString& name) {
    LocalNetworkShot s(w, h);
    LNValues v;
    v.pinArmed = true;
    v.hostedPrompt = std::make_shared<lan::LANPinPrompt>(std::string("480159"), "480159",
                                                         std::chrono::system_clock::now() + 52s);
    s.port.setValues(v);
    return save(s.screen, dir, name);
  });
  render("waiting-for-peer", [&](int w, int h, const QString& name) {
    LocalNetworkShot s(w, h);
    LNValues v;
    v.pinArmed = true;
    s.port.setValues(v);
    return save(s.screen, dir, name);
  });
  // Without the system's avahi-daemon: why, at once, and the pairing link offered.
  render("waiting-no-avahi", [&](int w, int h, const QString& name) {
    LocalNetworkShot s(w, h);
    LNValues v;
    v.pinArmed = true;
    v.nearbyAvailability = tindrel::platform::dnssd::Availability::daemonNotRunning;
    s.port.setValues(v);
    return save(s.screen, dir, name);
  });
  render("pin-entry-no-avahi", [&](int w, int h, const QString& name) {
    LocalNetworkShot s(w, h);
    LNValues v;
    v.nearbyAvailability = tindrel::platform::dnssd::Availability::daemonNotRunning;
    s.port.setValues(v);
    s.port.beginPINEntry();
    s.port.setPinText(QStringLiteral("480159"));
    return save(s.screen, dir, name);
  });
  render("connected-incoming", [&](int w, int h, const QString& name) {
    LocalNetworkShot s(w, h);
    LNValues v;
    v.wirelessPeerCode = QString::fromStdString(codes::kLANCode);
    v.wirelessReceiveCode = QString::fromStdString(codes::kLANCode);
    v.selectedFiles = chosen.mid(0, 2);
    v.incoming = tindrel::app::LocalNetworkPort::Incoming{2'500'000, 10'000'000};
    v.restoredFiles = chosen.mid(2, 1);
    s.port.setValues(v);
    return save(s.screen, dir, name);
  });
  struct Active {
    const char* name;
    QString outcome;
    std::int64_t firstDone;
    std::int64_t secondDone;
  };
  const Active states[] = {
      {"active-sending-40", QString(), 24'000'000, 0},
      {"active-done", QStringLiteral("finished"), 30'000'000, 30'000'000},
      {"active-failed", QStringLiteral("failed"), 30'000'000, 12'000'000},
      {"active-stopped", QStringLiteral("stopped"), 30'000'000, 4'000'000},
  };
  for (const auto& state : states) {
    render(state.name, [&](int w, int h, const QString& name) {
      ScreenHarness s(kActive, w, h);
      if (auto* v = s.object<ActiveTransferView>()) {
        const auto start = std::chrono::system_clock::now();
        v->setClock([start] { return start + 42s; });
        v->setStarted(start);
        v->setSourceFiles(chosen.mid(0, 2));
        v->setSnapshot(tindrel::screens::testing::snapshot(
            {{"Holiday photos.zip", state.firstDone, 30'000'000, state.firstDone == 30'000'000},
             {"Budget 2026.xlsx", state.secondDone, 30'000'000, state.secondDone == 30'000'000}}));
        v->setOutcome(state.outcome);
        auto* screen = s.find(QStringLiteral("macActiveTransferScreen"));
        if (state.outcome.isEmpty()) screen->setProperty("progressText", QStringLiteral("Sending"));
        if (state.outcome == QLatin1String("failed")) {
          screen->setProperty("noticeText", QStringLiteral("The relay could not be reached."));
        }
      }
      return save(s, dir, name);
    });
  }
  return ok && shots.failures == 0 ? 0 : 1;
}
