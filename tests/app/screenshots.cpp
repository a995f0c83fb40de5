// Renders the real window, with the real models on the service doubles, in its main states at
// 1280×800 and 760×560, as PNG files in the folder given: scripts/screenshots, for people to look
// at. With --check it measures every state it renders instead (or as well, given a folder): each
// text and control must lie where the window shows it, or where scrolling brings it.
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QQmlEngineExtensionPlugin>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSettings>
#include <QTextStream>
#include <QUuid>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>

#include "account/link/MacAccount.h"
#include "account/link/StoppableSleep.h"
#include "app/AppTestSupport.h"
#include "app/LocalServices.h"
#include "app/WindowFit.h"
#include "app/entry/TindrelAppDelegate.h"
#include "app/files/Thumbnails.h"
#include "app/ports/PlainLocalNetworkPort.h"
#include "app/ports/PlainTransferPort.h"
#include "app/ports/TransferPort.h"
#include "app/window/WindowHost.h"
#include "controller/MacTransfer.h"
#include "support/InMemoryKeychain.h"
#include "support/TempDir.h"

Q_IMPORT_QML_PLUGIN(Tindrel_AppPlugin)

// Read by LeakSanitizer when the check runs under AddressSanitizer. Qt 6.4's software scene graph
// keeps the textures of Image items (and the pixels behind them) past the window that drew them;
// they show as leaks inside Qt's GUI and Quick libraries. Leaks of objects this project allocates
// are still reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6Gui.so\nleak:libQt6Quick.so\n";
}

namespace {

using namespace tindrel;

const std::vector<QSize> kShellSizes{QSize(1280, 800), QSize(760, 560)};
// The pages adapt their layouts to the width: one picture per layout.
const std::vector<QSize> kPageSizes{QSize(1280, 800), QSize(1000, 700), QSize(760, 560)};

struct State {
  const char* name;
  std::function<void(app::TindrelAppDelegate&)> enter;
  std::function<void(app::TindrelAppDelegate&)> leave;
  std::vector<QSize> sizes = kShellSizes;
};

// A history of a few days, newest first, as the model keeps it.
QList<controller::MacTransferRecord> sampleHistory(const QString& folder) {
  using controller::MacTransferRecord;
  const auto now = std::chrono::system_clock::now();
  const auto make = [&](QStringList names, const char* method, const char* direction,
                        std::chrono::hours ago, QList<QUrl> files) {
    return MacTransferRecord{QUuid::createUuid(),
                             now - ago,
                             QString::fromLatin1(method),
                             QString::fromLatin1(direction),
                             std::move(names),
                             std::move(files)};
  };
  const QUrl photo = QUrl::fromLocalFile(folder + QStringLiteral("/photo.png"));
  const QUrl package = QUrl::fromLocalFile(folder + QStringLiteral("/Holiday video.tindrel"));
  return {
      make({QStringLiteral("photo.png"), QStringLiteral("Quarterly report with a long name.pdf")},
           "Wireless", "Send", std::chrono::hours(0), {photo, package}),
      make({QStringLiteral("Boarding pass.pdf")}, "Wireless", "Receive", std::chrono::hours(1), {}),
      make({QStringLiteral("Holiday video.mov")}, "Cable", "Send", std::chrono::hours(26),
           {package}),
      make({}, "Cable", "Receive", std::chrono::hours(27), {}),
      make({QStringLiteral("Notes.txt")}, "Wireless", "Receive", std::chrono::hours(24 * 6), {}),
  };
}

void setHistory(app::TindrelAppDelegate& delegate, QList<controller::MacTransferRecord> records) {
  delegate.transferModel()->recordsModel()->setRecords(std::move(records));
}

// A file whose name is 250 characters long, a run without spaces among them, written in `folder`.
QString writeLongNamedFile(const QString& folder) {
  QString name = QStringLiteral("Quarterly report for the northern region ");
  while (name.size() < 246) name += QStringLiteral("final-revised-");
  name.truncate(246);
  name += QStringLiteral(".txt");
  const QString path = QDir(folder).filePath(name);
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write("the long-named file\n");
  return path;
}

QCoro::Task<void> refreshOnce(controller::MacTransfer* model, std::shared_ptr<bool> running) {
  *running = true;
  QCoro::Task<void> refresh = model->refresh();
  co_await std::move(refresh);
  *running = false;
}

// Links the account on the account double, which the screenshot session approves at once.
void linkAccount(app::TindrelAppDelegate& delegate, testing::LocalServices& services) {
  account::MacAccount* account = delegate.account();
  if (!account->linked()) {
    if (!account->linkPending()) {
      account->startLink();
      testing::waitUntil([&] { return account->linkPending() && !account->busy(); });
    }
    services.approvePendingCodes();
    account->refresh(true);
    testing::waitUntil([&] { return account->linked() && !account->busy(); });
  }
  account->allowance()->refresh(true);
  // The window alone runs no launch tasks: the model's refresh, which notices the verified link,
  // runs here, one at a time.
  auto refreshing = std::make_shared<bool>(false);
  testing::waitUntil([&] {
    if (!*refreshing) refreshOnce(delegate.transferModel(), refreshing);
    return account->allowance()->state().kind == account::MacAllowanceState::Kind::available &&
           !delegate.transfers()->wirelessRequiresPlan();
  });
}

void showPage(app::TindrelAppDelegate& delegate, const char* page) {
  delegate.windowHost().presenter()->finishWelcome();
  delegate.windowHost().presenter()->setPage(QString::fromUtf8(page));
}

// Puts a received transfer of the long-named file first in the history and selects it.
void selectLongNamedRecord(app::TindrelAppDelegate& delegate, const QString& folder) {
  const QString path = writeLongNamedFile(folder);
  auto records = delegate.transferModel()->records();
  const bool present = !records.isEmpty() && records.first().files.size() == 1 &&
                       records.first().files.first() == QUrl::fromLocalFile(path);
  if (!present) {
    records.prepend(controller::MacTransferRecord{QUuid::createUuid(),
                                                  std::chrono::system_clock::now(),
                                                  QStringLiteral("Wireless"),
                                                  QStringLiteral("Receive"),
                                                  {QFileInfo(path).fileName()},
                                                  {QUrl::fromLocalFile(path)}});
    setHistory(delegate, records);
  }
  showPage(delegate, "Activity");
  delegate.windowHost().presenter()->pages()->activity()->select(
      delegate.transferModel()->records().first().id.toString(QUuid::WithoutBraces));
}

// Holds the runner busy until its stop is requested, as a long check for files does.
QCoro::Task<void> holdUntilStopped(controller::OperationContext context) {
  while (!context.stopToken().stop_requested()) {
    QCoro::Task<void> pause =
        account::sleepUnlessStopped(std::chrono::seconds(1), context.stopToken());
    co_await pause;
  }
}

QQuickItem* findItem(QQuickItem* item, const QString& name);

// The transfer screens' own pictures are laid out in the room testing::pageRoom says the window
// gives its page; a window that gives another room would leave them measured at widths it never
// shows. Nothing when the room matches, or the state shows no page.
std::optional<QString> roomMismatch(QQuickWindow& window, QSize size) {
  QQuickItem* column = findItem(window.contentItem(), QStringLiteral("macPageColumn"));
  QQuickItem* area = findItem(window.contentItem(), QStringLiteral("macPageArea"));
  if (!column || !area || !column->isVisible()) return std::nullopt;
  const QSize room = testing::pageRoom(size);
  const QSize given(qRound(column->width()), qRound(area->height()));
  if (given != room) {
    return QStringLiteral("the page has %1x%2 where the transfer screens' pictures assume %3x%4")
        .arg(given.width())
        .arg(given.height())
        .arg(room.width())
        .arg(room.height());
  }
  // Their popovers are placed with the page where the window puts it.
  const QPoint at = area->mapToScene(QPointF(0, 0)).toPoint();
  const QPoint columnAt =
      column->mapToItem(area->property("contentItem").value<QQuickItem*>(), QPointF(0, 0))
          .toPoint() +
      at;
  const QRect expected = testing::pageColumn(size);
  if (at == testing::pageArea(size).topLeft() && columnAt == expected.topLeft()) {
    return std::nullopt;
  }
  return QStringLiteral("the page lies at %1,%2 where the transfer screens' pictures assume %3,%4")
      .arg(columnAt.x())
      .arg(columnAt.y())
      .arg(expected.x())
      .arg(expected.y());
}

// Where the pictures go, and whether each is measured: scripts/screenshots saves them for people
// to look at; the check (--check) measures every one for what the window does not show.
struct Shots {
  QString folder;  // empty: nothing is saved
  bool measure = false;
  int failures = 0;
  QTextStream out{stdout};

  // Brings the window to `size`, lets it lay out and draw, then saves the frame as
  // "<name>-<w>x<h>.png" and measures it, as asked.
  void take(app::WindowHost& host, QSize size, const char* name) {
    QQuickWindow* window = host.window();
    window->resize(size);
    testing::waitUntil([&] { return window->size() == size; }, std::chrono::seconds(5));
    // Let bindings and layouts settle on the new size before the frame is taken.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    const testing::WindowFit fit = testing::measureSettledWindowFit(*window);
    const QImage image = window->grabWindow();
    const QString shot = QStringLiteral("%1-%2x%3")
                             .arg(QString::fromUtf8(name))
                             .arg(size.width())
                             .arg(size.height());
    if (!folder.isEmpty()) {
      const QString path = QDir(folder).filePath(shot + QStringLiteral(".png"));
      if (image.isNull() || !image.save(path, "PNG")) {
        std::cerr << "could not save " << path.toStdString() << '\n';
        ++failures;
      } else {
        out << path << Qt::endl;
      }
    }
    if (measure) {
      for (const QString& line : fit.outside) {
        std::cerr << shot.toStdString() << ": " << line.toStdString() << '\n';
      }
      if (const auto room = roomMismatch(*window, size)) {
        std::cerr << shot.toStdString() << ": " << room->toStdString() << '\n';
        ++failures;
      }
      for (const QString& line : fit.elided) {
        out << shot << ": elided " << line << Qt::endl;
      }
      if (!fit.outside.isEmpty()) ++failures;
    }
  }
};

QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

// Opens the info popover of the selected transfer's first file row on the Activity page, with the
// window already at `size`, so the popover is placed for the size it is saved at.
void openActivityFileInfo(app::TindrelAppDelegate& delegate, QSize size) {
  app::WindowHost& host = delegate.windowHost();
  showPage(delegate, "Activity");
  host.window()->resize(size);
  testing::waitUntil([&] { return host.window()->size() == size; }, std::chrono::seconds(5));
  const auto& records = delegate.transferModel()->records();
  host.presenter()->pages()->activity()->select(records.first().id.toString(QUuid::WithoutBraces));
  QQuickItem* row = nullptr;
  testing::waitUntil([&] {
    row = findItem(host.window()->contentItem(), QStringLiteral("macHistoryFile"));
    return row && row->isVisible() && row->width() > 0;
  });
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  QQuickItem* button = row ? findItem(row, QStringLiteral("macFileInfoButton")) : nullptr;
  if (button) QMetaObject::invokeMethod(button, "clicked");
}

void closeFileInfo(app::TindrelAppDelegate& delegate) {
  QQuickItem* button =
      findItem(delegate.windowHost().window()->contentItem(), QStringLiteral("macFileInfoButton"));
  QObject* popover =
      button ? button->findChild<QObject*>(QStringLiteral("macFileInfoPopover")) : nullptr;
  if (popover) QMetaObject::invokeMethod(popover, "close");
}

// The Transfer page and the active-transfer screen in their states, as the window shows them,
// with the transfer model's values given through a plain port.
void renderTransferStates(Shots& shots, const std::filesystem::path& home) {
  using Values = app::PlainTransferPort::Values;
  QStringList chosen;
  for (const char* name : {"Holiday photos.zip", "Budget 2026.xlsx", "notes.txt"}) {
    const QString path = QString::fromStdString((home / name).string());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(120'000, 'x'));
    chosen << path;
  }
  const QString package = QString::fromStdString((home / "Holiday photos.zip.tindrel").string());
  QFile(package).open(QIODevice::WriteOnly);
  const QString relayCode = QStringLiteral(
      "TD1W.Room_abcDEF-123456.JoinToken_xyzXYZ_9876."
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
  const QString cableCode = QStringLiteral("TD1C.AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
  const auto entry = [](const QString& name, qint64 done, qint64 total, const char* phase) {
    return QVariantMap{{"name", name},
                       {"phase", phase},
                       {"completedBytes", done},
                       {"totalBytes", total},
                       {"isComplete", done == total},
                       {"restoredFile", ""}};
  };
  // A transfer of two files of 30 MB, `first` and `second` bytes of them done, in the texts each
  // kind of operation shows.
  struct Kind {
    const char* method;
    const char* direction;
    const char* progress;  // the running operation's text
    const char* working;   // a file's phase while it moves
    const char* done;      // a file's phase once it has
  };
  const Kind wirelessSend{"Wireless", "Send", "Uploading", "Uploading", "Sent"};
  const Kind cableSend{"Cable", "Send", "Preparing encrypted packages…", "Encrypting", "Prepared"};
  const Kind cableReceive{"Cable", "Receive", "Opening encrypted packages…", "Opening packages",
                          "Restored"};
  const Kind wirelessReceive{"Wireless", "Receive", "Receiving", "Downloading", "Restored"};
  const auto active = [&](const Kind& kind, const char* outcome, qint64 first, qint64 second) {
    Values v;
    v.localNetworkMode = false;
    v.wirelessRequiresPlan = false;
    v.activeTransfer = true;
    v.activeTransferId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    v.activeMethod = QString::fromUtf8(kind.method);
    v.activeDirection = QString::fromUtf8(kind.direction);
    v.activeOutcome = QString::fromUtf8(outcome);
    v.busy = v.activeOutcome.isEmpty();
    v.progressText = v.busy ? QString::fromUtf8(kind.progress) : QString();
    if (v.activeDirection == QLatin1String("Send")) v.activeSourceFiles = chosen.mid(0, 2);
    v.activeStarted = QDateTime::currentDateTime().addSecs(-42);
    const auto phase = [&](qint64 bytes) { return bytes == 30'000'000 ? kind.done : kind.working; };
    v.transferProgress = {
        {"phase", kind.working},
        {"files", QVariantList{entry("Holiday photos.zip", first, 30'000'000, phase(first)),
                               entry("Budget 2026.xlsx", second, 30'000'000,
                                     second == 0 ? "Queued" : phase(second))}}};
    const bool cableSent =
        v.activeMethod == QLatin1String("Cable") && v.activeDirection == QLatin1String("Send");
    if (v.activeOutcome == QLatin1String("finished") && cableSent) {
      v.hasNotice = true;
      v.noticeText = controller::MacTransfer::kPackagesReady;
      v.packageFiles = {package};
    } else if (v.activeOutcome == QLatin1String("finished")) {
      v.hasNotice = true;
      v.noticeText = QStringLiteral("Files sent. The receiver can check for them in Tindrel.");
    } else if (v.activeOutcome == QLatin1String("failed")) {
      v.hasNotice = true;
      v.noticeIsError = true;
      v.noticeText = QStringLiteral("The relay could not be reached.");
    } else if (v.activeOutcome == QLatin1String("stopped")) {
      v.hasNotice = true;
      v.noticeText = QStringLiteral("Transfer stopped.");
    }
    return v;
  };
  struct TransferState {
    const char* name;
    const char* method;
    const char* direction;
    Values values;
    const char* click = nullptr;
  };
  Values relay;
  relay.localNetworkMode = false;
  relay.wirelessRequiresPlan = false;
  Values filesChosen = relay;
  filesChosen.selectedFiles = chosen;
  filesChosen.sendCode = relayCode;
  Values packagesReady = relay;
  packagesReady.selectedFiles = chosen.mid(0, 1);
  packagesReady.sendCode = cableCode;
  packagesReady.packageFiles = {package};
  packagesReady.hasNotice = true;
  packagesReady.noticeText = controller::MacTransfer::kPackagesReady;
  Values withCode = relay;
  withCode.wirelessReceiveCode = relayCode;
  Values busy = filesChosen;
  busy.busy = true;
  busy.progressText = QStringLiteral("Checking wireless allowance…");
  Values gate;  // local-network mode with the account gate closed
  // Receiving from a linked local-network device: "Disconnect" beside "Cancel".
  Values linkedReceive = active(wirelessReceive, "", 12'000'000, 0);
  linkedReceive.wirelessPeerCode = QStringLiteral(
      "TD2L.c0a80114.8123.__________________________________________8."
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
  // A camera card's worth: the list shows six rows and scrolls the rest inside itself.
  QStringList cameraCard;
  for (int i = 0; i < 2'000; ++i) {
    cameraCard << QString::fromStdString((home / "card").string()) +
                      QStringLiteral("/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
  }
  Values manyChosen = filesChosen;
  manyChosen.selectedFiles = cameraCard;
  Values manyPackages = packagesReady;
  for (const QString& path : cameraCard) manyPackages.packageFiles << path + ".tindrel";
  const std::vector<TransferState> states{
      {"transfer-send-empty", "Wireless", "Send", relay},
      {"transfer-send-many-files", "Wireless", "Send", manyChosen},
      {"transfer-cable-many-packages", "Cable", "Send", manyPackages},
      {"transfer-send-files-chosen", "Wireless", "Send", filesChosen},
      {"transfer-send-busy", "Wireless", "Send", busy},
      {"transfer-send-file-info", "Wireless", "Send", filesChosen, "macFileInfoButton"},
      {"transfer-cable-packages-ready", "Cable", "Send", packagesReady},
      {"transfer-receive-no-code", "Cable", "Receive", relay},
      {"transfer-receive-code", "Wireless", "Receive", withCode},
      {"transfer-receive-qr", "Wireless", "Receive", withCode, "macShowPairingQR"},
      {"transfer-link-account", "Wireless", "Send", gate},
      {"transfer-active-sending-40", "Wireless", "Send", active(wirelessSend, "", 24'000'000, 0)},
      {"transfer-active-done", "Wireless", "Send",
       active(wirelessSend, "finished", 30'000'000, 30'000'000)},
      {"transfer-active-failed", "Wireless", "Send",
       active(wirelessSend, "failed", 30'000'000, 12'000'000)},
      {"transfer-active-stopped", "Wireless", "Send",
       active(wirelessSend, "stopped", 30'000'000, 4'000'000)},
      {"transfer-active-receiving-linked", "Wireless", "Receive", linkedReceive},
      {"transfer-active-cable-preparing", "Cable", "Send",
       active(cableSend, "", 30'000'000, 9'000'000)},
      {"transfer-active-cable-opening", "Cable", "Receive",
       active(cableReceive, "", 18'000'000, 0)},
      {"transfer-active-cable-ready", "Cable", "Send",
       active(cableSend, "finished", 30'000'000, 30'000'000)},
  };

  QSettings preferences(QString::fromStdString((home / "transfer-states.ini").string()),
                        QSettings::IniFormat);
  app::ThumbnailService thumbnails;
  app::PlainTransferPort port;
  app::WindowHost host(&port, nullptr, &preferences, &thumbnails);
  host.show();
  host.presenter()->setReducedMotion(true);
  host.presenter()->finishWelcome();
  for (const TransferState& state : states) {
    port.setValues(Values{});
    host.presenter()->showTransfer(QString::fromUtf8(state.method),
                                   QString::fromUtf8(state.direction));
    port.setValues(state.values);
    for (const QSize size : kShellSizes) {
      if (state.click) {
        QQuickItem* item = findItem(host.window()->contentItem(), QString::fromUtf8(state.click));
        if (item) QMetaObject::invokeMethod(item, "clicked");
      }
      shots.take(host, size, state.name);
      if (state.click) {
        QQuickItem* item = findItem(host.window()->contentItem(), QString::fromUtf8(state.click));
        if (item) QMetaObject::invokeMethod(item, "clicked");
      }
    }
  }
}

// The Activity page with an entry of a camera card's 2,000 files selected, and the Home and
// Activity pages while the history is still being read.
void renderHistoryStates(Shots& shots, const std::filesystem::path& home) {
  using Values = app::PlainTransferPort::Values;
  controller::MacTransferRecord record{QUuid::createUuid(),
                                       std::chrono::system_clock::now(),
                                       QStringLiteral("Wireless"),
                                       QStringLiteral("Receive"),
                                       {},
                                       {}};
  for (int i = 0; i < 2'000; ++i) {
    const QString name = QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
    record.names << name;
    record.files << QUrl::fromLocalFile(QString::fromStdString((home / "card").string()) + "/" +
                                        name);
  }
  QSettings preferences(QString::fromStdString((home / "history-states.ini").string()),
                        QSettings::IniFormat);
  app::ThumbnailService thumbnails;
  app::PlainTransferPort port;
  Values reading;
  reading.historyReady = false;
  port.setValues(reading);
  app::WindowHost host(&port, nullptr, &preferences, &thumbnails);
  host.show();
  host.presenter()->setReducedMotion(true);
  host.presenter()->finishWelcome();
  for (const QSize size : kShellSizes) shots.take(host, size, "home-history-loading");
  host.presenter()->setPage(QStringLiteral("Activity"));
  for (const QSize size : kShellSizes) shots.take(host, size, "activity-history-loading");
  Values read;
  read.records = {record};
  port.setValues(read);
  host.presenter()->pages()->activity()->select(record.id.toString(QUuid::WithoutBraces));
  for (const QSize size : kShellSizes) shots.take(host, size, "activity-many-files-selected");
}

// The local-network Transfer page as the window shows it: the pairing-link pane with a nearby
// receiver chosen and its hint (scrolled to it), and the connect page's QR popover.
void renderLocalNetworkStates(Shots& shots, const std::filesystem::path& home) {
  using Values = app::PlainTransferPort::Values;
  using LocalValues = app::PlainLocalNetworkPort::Values;
  const QString code = QStringLiteral(
      "TD2L.c0a80114.8123.__________________________________________8."
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
  const auto nearby = [](const char* name) {
    lan::LANDiscoveredPeer peer;
    peer.id = std::string(name) + "|_tindrel._tcp|local.";
    peer.name = name;
    peer.supportsPIN = true;
    return peer;
  };
  QSettings preferences(QString::fromStdString((home / "local-network-states.ini").string()),
                        QSettings::IniFormat);
  app::ThumbnailService thumbnails;
  app::PlainTransferPort port;
  app::PlainLocalNetworkPort local;
  Values values;
  values.localNetworkMode = true;
  values.wirelessRequiresPlan = false;
  port.setValues(values);
  app::WindowHost host(&port, nullptr, &preferences, &thumbnails);
  host.setLocalNetwork(&local);
  host.show();
  host.presenter()->setReducedMotion(true);
  host.presenter()->finishWelcome();
  host.presenter()->showTransfer(QStringLiteral("Wireless"), QStringLiteral("Send"));
  QQuickItem* area = findItem(host.window()->contentItem(), QStringLiteral("macPageArea"));

  local.setPairingLinkExpanded(true);
  testing::waitUntil([&] { return local.sendPaneShown(); });
  local.deliverNearby({nearby("Ada’s laptop"), nearby("Kitchen desktop")});
  local.chooseReceiver(QStringLiteral("Ada’s laptop|_tindrel._tcp|local."));
  for (const QSize size : kShellSizes) {
    host.window()->resize(size);
    testing::waitUntil([&] { return host.window()->size() == size; }, std::chrono::seconds(5));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QQuickItem* section =
        findItem(host.window()->contentItem(), QStringLiteral("macNearbyReceivers"));
    if (area && section) {
      const double top =
          section->mapToItem(area->property("contentItem").value<QQuickItem*>(), QPointF(0, 0)).y();
      const double end = area->property("contentHeight").toDouble() - area->height();
      area->setProperty("contentY", std::clamp(top - 40, 0.0, std::max(0.0, end)));
    }
    shots.take(host, size, "transfer-nearby-receiver-chosen");
  }
  local.setPairingLinkExpanded(false);
  if (area) area->setProperty("contentY", 0);

  LocalValues withCode;
  withCode.wirelessReceiveCode = code;
  withCode.wirelessReceiveEnabled = true;
  local.setValues(withCode);
  local.showMyCode();
  for (const QSize size : kShellSizes) {
    shots.take(host, size, "transfer-connect-qr");
  }
  local.setShowingCodeQR(false);

  // Linked, with chosen files (one with a 250-character name), a file arriving and one received.
  QStringList files;
  for (const char* name : {"Holiday photos.zip", "Budget 2026.xlsx", "notes.txt"}) {
    const QString path = QString::fromStdString((home / name).string());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(120'000, 'x'));
    files << path;
  }
  files.insert(1, writeLongNamedFile(QString::fromStdString(home.string())));
  LocalValues linked;
  linked.wirelessPeerCode = code;
  linked.wirelessReceiveCode = code;
  linked.wirelessReceiveEnabled = true;
  linked.selectedFiles = files.mid(0, 3);
  linked.incoming = app::LocalNetworkPort::Incoming{2'500'000, 10'000'000};
  linked.restoredFiles = files.mid(3, 1);
  local.setValues(linked);
  for (const QSize size : kShellSizes) {
    shots.take(host, size, "transfer-connected-files");
  }
  // The side cards, under the main column in the narrow window.
  if (area) {
    host.window()->resize(QSize(760, 560));
    testing::waitUntil([&] { return host.window()->size() == QSize(760, 560); },
                       std::chrono::seconds(5));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    area->setProperty("contentY",
                      std::max(0.0, area->property("contentHeight").toDouble() - area->height()));
    shots.take(host, QSize(760, 560), "transfer-connected-files-end");
    area->setProperty("contentY", 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Shots shots;
  const std::optional<testing::ShotArguments> arguments = testing::shotArguments(argc, argv);
  if (!arguments) {
    std::cerr << "usage: tindrel_screenshots [--check] [FOLDER]\n";
    return 2;
  }
  shots.folder = arguments->folder;
  shots.measure = arguments->measure;
  testing::TempDir home;
  const std::string config = (home / "config").string();
  const std::string data = (home / "data").string();
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QT_QUICK_BACKEND", "software", 0);
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  QApplication::setOrganizationName(QStringLiteral("Tindrel"));
  QApplication::setApplicationName(QStringLiteral("Tindrel"));
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  if (!shots.folder.isEmpty()) QDir().mkpath(shots.folder);

  testing::LocalServices services(home.path());
  app::LaunchOptions options;
  options.relayOrigin = QString::fromStdString(services.relayOrigin());
  options.accountServiceURL = QString::fromStdString(services.accountServiceURL());
  options.trustedCAFile = QString::fromStdString(services.trustedCAFile().string());
  app::TindrelAppDelegate delegate(options, std::make_shared<testing::InMemoryKeychain>());
  app::WindowHost& host = delegate.windowHost();
  host.show();
  host.presenter()->setReducedMotion(true);

  const QString picture = QString::fromStdString((home / "photo.png").string());
  QImage photo(1200, 800, QImage::Format_RGB32);
  for (int y = 0; y < photo.height(); ++y) {
    for (int x = 0; x < photo.width(); ++x) {
      photo.setPixelColor(x, y, QColor(16 + x / 10, 52 + y / 6, 230 - x / 12));
    }
  }
  photo.save(picture);
  // A type no application of this run's desktop opens.
  const QString archive = QString::fromStdString((home / "bundle.zip").string());
  QFile(archive).open(QIODevice::WriteOnly);

  const std::vector<State> states{
      {"welcome", [](auto&) {}, {}},
      {"home", [](auto& d) { showPage(d, "Home"); }, {}, kPageSizes},
      {"transfer", [](auto& d) { showPage(d, "Transfer"); }, {}},
      {"activity", [](auto& d) { showPage(d, "Activity"); }, {}, kPageSizes},
      {"settings", [](auto& d) { showPage(d, "Settings"); }, {}, kPageSizes},
      {"settings-pending",
       [](auto& d) {
         showPage(d, "Settings");
         d.account()->startLink();
         testing::waitUntil([&] { return d.account()->linkPending() && !d.account()->busy(); });
       },
       {},
       kPageSizes},
      {"settings-linked",
       [&services](auto& d) {
         linkAccount(d, services);
         showPage(d, "Settings");
       },
       {},
       kPageSizes},
      {"home-linked",
       [&home](auto& d) {
         setHistory(d, sampleHistory(QString::fromStdString(home.path().string())));
         showPage(d, "Home");
       },
       {},
       kPageSizes},
      {"activity-history", [](auto& d) { showPage(d, "Activity"); }, {}, kPageSizes},
      {"activity-selected",
       [](auto& d) {
         showPage(d, "Activity");
         const auto& records = d.transferModel()->records();
         d.windowHost().presenter()->pages()->activity()->select(
             records.first().id.toString(QUuid::WithoutBraces));
       },
       {},
       kPageSizes},
      {"activity-file-info",
       [](auto& d) { openActivityFileInfo(d, QSize(1280, 800)); },
       closeFileInfo,
       {QSize(1280, 800)}},
      {"activity-file-info",
       [](auto& d) { openActivityFileInfo(d, QSize(1000, 700)); },
       closeFileInfo,
       {QSize(1000, 700)}},
      {"activity-file-info",
       [](auto& d) { openActivityFileInfo(d, QSize(760, 560)); },
       closeFileInfo,
       {QSize(760, 560)}},
      {"activity-long-name",
       [&home](auto& d) { selectLongNamedRecord(d, QString::fromStdString(home.path().string())); },
       {}},
      {"activity-long-name-info",
       [](auto& d) { openActivityFileInfo(d, QSize(1280, 800)); },
       closeFileInfo,
       {QSize(1280, 800)}},
      {"activity-long-name-info",
       [](auto& d) { openActivityFileInfo(d, QSize(760, 560)); },
       closeFileInfo,
       {QSize(760, 560)}},
      {"busy",
       [](auto& d) {
         showPage(d, "Transfer");
         d.transferModel()->startOperation(
             controller::MacTransfer::kCheckingForFiles,
             controller::MacActiveTransfer::make(controller::MacMethod::cable,
                                                 controller::MacDirection::receive, {},
                                                 std::chrono::system_clock::now()),
             false, false, holdUntilStopped);
         testing::waitUntil([&] { return d.transfers()->hasActiveTransfer(); });
       },
       [](auto& d) {
         d.transferModel()->stopOperation();
         testing::waitUntil([&] { return !d.transfers()->busy(); });
         d.transferModel()->finishTransfer();
       }},
      {"notice",
       [](auto& d) {
         showPage(d, "Transfer");
         d.transferModel()->setNotice(controller::MacTransfer::Notice{
             QStringLiteral("That code uses a different transfer method. Change the method or "
                            "ask for a new code."),
             true});
       },
       [](auto& d) { d.transferModel()->setNotice(std::nullopt); }},
      {"preview",
       [&picture](auto& d) {
         showPage(d, "Home");
         d.transferModel()->setPreviewURL(QUrl::fromLocalFile(picture));
         // The picture loads off the GUI thread: saved before it is ready, the shot shows an
         // empty preview.
         testing::waitUntil([&d] {
           QQuickItem* image =
               findItem(d.windowHost().window()->contentItem(), "macFilePreviewImage");
           return image && image->isVisible() && image->property("status").toInt() == 1;  // Ready
         });
       },
       [](auto& d) { d.transferModel()->setPreviewURL(QUrl()); }},
      {"preview-no-application",
       [&archive](auto& d) {
         showPage(d, "Home");
         // The previous state's preview goes with the next turn of the event loop, as it does
         // between a user's two previews.
         QCoreApplication::processEvents();
         QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         d.transferModel()->setPreviewURL(QUrl::fromLocalFile(archive));
         // The file's facts and whether an application opens it arrive off the GUI thread.
         testing::waitUntil([&d] {
           QQuickItem* line =
               findItem(d.windowHost().window()->contentItem(), "macFilePreviewNoApplication");
           return line && line->isVisible();
         });
       },
       [](auto& d) { d.transferModel()->setPreviewURL(QUrl()); }},
  };

  for (const State& state : states) {
    state.enter(delegate);
    for (const QSize size : state.sizes) shots.take(host, size, state.name);
    if (state.leave) state.leave(delegate);
  }
  renderTransferStates(shots, home.path());
  renderHistoryStates(shots, home.path());
  renderLocalNetworkStates(shots, home.path());
  return shots.failures == 0 ? 0 : 1;
}
