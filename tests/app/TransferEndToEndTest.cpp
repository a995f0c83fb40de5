// The transfer screens end to end in one process: the real window under the offscreen platform,
// on the real transfer model and engine, against the relay and account-service doubles on
// loopback, with an in-memory keychain and this run's own XDG folders. The test acts as a user
// does, on controls found by their identifiers; a second engine plays the other device.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <filesystem>
#include <memory>

#include "account/link/MacAccount.h"
#include "app/AppTestSupport.h"
#include "app/LocalServices.h"
#include "app/entry/TindrelAppDelegate.h"
#include "app/ports/TransferPort.h"
#include "app/window/WindowHost.h"
#include "controller/EngineBundle.h"
#include "controller/MacTransfer.h"
#include "controller/files/FakeFileDialogs.h"
#include "platform/http/CurlHttpClient.h"
#include "support/InMemoryKeychain.h"
#include "support/TempDir.h"

namespace tindrel::app {
namespace {

using controller::testing::FakeFileDialogs;
using tindrel::testing::waitUntil;

class TransferEndToEndTest : public ::testing::Test {
 protected:
  TransferEndToEndTest() : services_(dir_.path()) {
    LaunchOptions options;
    options.relayOrigin = QString::fromStdString(services_.relayOrigin());
    options.accountServiceURL = QString::fromStdString(services_.accountServiceURL());
    options.trustedCAFile = QString::fromStdString(services_.trustedCAFile().string());
    delegate_ = std::make_unique<TindrelAppDelegate>(
        options, std::make_shared<tindrel::testing::InMemoryKeychain>(), dialogs_);

    // The other device: an engine of its own on the same relay.
    core::TindrelPairedCoreConfiguration peer;
    peer.origin = services_.relayOrigin();
    peer.work = dir_.path() / "peer";
    platform::http::CurlHttpClientOptions http;
    http.caFile = services_.trustedCAFile();
    peer_ = controller::makeEngineBundle(std::move(peer),
                                         std::make_shared<platform::http::CurlHttpClient>(http),
                                         std::make_shared<tindrel::testing::InMemoryKeychain>());
  }

  ~TransferEndToEndTest() override { delegate_.reset(); }

  QQuickWindow* window() { return delegate_->windowHost().window(); }
  QQuickItem* find(const char* name) {
    return window() ? findIn(window()->contentItem(), QString::fromUtf8(name)) : nullptr;
  }
  static QQuickItem* findIn(QQuickItem* item, const QString& name) {
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems()) {
      if (QQuickItem* found = findIn(child, name)) return found;
    }
    return nullptr;
  }
  QQuickItem* findUnder(const char* parent, const char* name) {
    QQuickItem* root = find(parent);
    return root ? findIn(root, QString::fromUtf8(name)) : nullptr;
  }
  bool shown(const char* name) {
    QQuickItem* item = find(name);
    return item && item->isVisible();
  }
  QString property(const char* name, const char* property) {
    QQuickItem* item = find(name);
    return item ? item->property(property).toString() : QStringLiteral("<missing>");
  }
  // A user's click in the middle of a shown, enabled control.
  void click(const char* name) {
    ASSERT_TRUE(waitUntil([&] { return shown(name) && find(name)->isEnabled(); })) << name;
    QQuickItem* item = find(name);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }

  // Links the account on the double, which approves the linking code as the phone would.
  void linkAccount() {
    account::MacAccount* account = delegate_->account();
    QCoro::Task<void> start = account->startLink();
    Q_UNUSED(start);
    ASSERT_TRUE(waitUntil([&] { return account->linkPending() && !account->busy(); }));
    ASSERT_GT(services_.approvePendingCodes(), 0);
    ASSERT_TRUE(waitUntil(
        [&] { return account->linked() && !delegate_->transfers()->wirelessRequiresPlan(); },
        std::chrono::seconds(30)));
  }

  std::filesystem::path writeFile(const char* name, int size) {
    const auto path = dir_.path() / "files" / name;
    std::filesystem::create_directories(path.parent_path());
    QFile file(QString::fromStdString(path.string()));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
    return path;
  }

  tindrel::testing::TempDir dir_;
  tindrel::testing::LocalServices services_;
  std::shared_ptr<FakeFileDialogs> dialogs_ = std::make_shared<FakeFileDialogs>();
  std::unique_ptr<TindrelAppDelegate> delegate_;
  std::shared_ptr<controller::EngineBundle> peer_;
};

TEST_F(TransferEndToEndTest, ASendFromTheSendPaneAndACheckFromTheReceiveCardComplete) {
  delegate_->start();
  ASSERT_TRUE(window());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
  delegate_->windowHost().presenter()->finishWelcome();
  delegate_->windowHost().presenter()->setReducedMotion(true);
  linkAccount();
  // Every phase the active-transfer screen goes through, as the port publishes it.
  TransferPort* port = delegate_->transfers();
  const auto phaseOf = [port] {
    if (!port->hasActiveTransfer()) return QStringLiteral("none");
    return port->activeOutcome().isEmpty() ? QStringLiteral("running") : port->activeOutcome();
  };
  QStringList phases{phaseOf()};
  QObject::connect(port, &TransferPort::stateChanged, port, [&] {
    if (phases.last() != phaseOf()) phases << phaseOf();
  });

  // ---- send: the other device's code, two files, Send.
  const std::string peerCode = peer_->core().makeReceiveCode();
  click("macTransferTab");
  ASSERT_TRUE(waitUntil([&] { return shown("macSendPane"); }));
  QGuiApplication::clipboard()->setText(QString::fromStdString(peerCode));
  click("macPastePairingCode");
  ASSERT_TRUE(waitUntil(
      [&] { return property("macSendPairingCode", "text") == QString::fromStdString(peerCode); }));
  EXPECT_FALSE(find("macSendFiles")->isEnabled());
  const auto first = writeFile("first.txt", 70'000);
  const auto second = writeFile("second.bin", 1'000);
  click("macChooseFiles");
  ASSERT_TRUE(waitUntil([&] { return dialogs_->pendingOpen.size() == 1; }));
  dialogs_->answerOpen({QUrl::fromLocalFile(QString::fromStdString(first.string())),
                        QUrl::fromLocalFile(QString::fromStdString(second.string()))});
  ASSERT_TRUE(
      waitUntil([&] { return property("macChooseFiles", "text") == "Choose different files…"; }));
  click("macSendFiles");
  // The screen takes over at once, running, before the first snapshot.
  ASSERT_TRUE(shown("macActiveTransferScreen"));
  EXPECT_EQ(property("macActiveTransferTitle", "text"), "Sending files");
  EXPECT_TRUE(shown("macCancelTransfer"));
  ASSERT_TRUE(waitUntil([&] { return property("macActiveTransferTitle", "text") == "Files sent"; },
                        std::chrono::seconds(60)))
      << property("macTransferStatus", "text").toStdString();
  EXPECT_EQ(property("macOverallTransferProgress", "percentText"), "100%");
  EXPECT_TRUE(shown("macFinishTransfer"));
  // Once ended, the overall card shows the model's notice in the notice view.
  EXPECT_EQ(property("macTransferNoticeText", "text"),
            "Files sent. The receiver can check for them in Tindrel.");
  click("macFinishTransfer");
  ASSERT_TRUE(waitUntil([&] { return shown("macTransferSetupPage"); }));
  EXPECT_FALSE(shown("macActiveTransferScreen"));
  EXPECT_EQ(phases, (QStringList{"none", "running", "finished", "none"}));
  phases = QStringList{phaseOf()};

  // What the other device receives is what was sent.
  std::vector<std::filesystem::path> received;
  QFuture<void> check = QtConcurrent::run([&] {
    received =
        peer_->core().checkForFiles(peerCode, core::ProgressCallback(), core::StatusCallback());
  });
  ASSERT_TRUE(waitUntil([&] { return check.isFinished(); }, std::chrono::seconds(60)));
  ASSERT_EQ(received.size(), 2u);

  // ---- receive: a code from the receive card, the other device sends, Check for files.
  click("macDirectionReceive");
  ASSERT_TRUE(waitUntil([&] { return shown("macReceiveCard"); }));
  click("macCreatePairingCode");
  ASSERT_TRUE(
      waitUntil([&] { return property("macReceivePairingCode", "text").startsWith("TD1W."); },
                std::chrono::seconds(30)));
  const std::string ownCode = property("macReceivePairingCode", "text").toStdString();
  const auto sent = writeFile("from the phone.jpg", 50'000);
  QFuture<void> send = QtConcurrent::run([&] {
    peer_->core().sendFiles(ownCode, {sent}, core::ProgressCallback(), core::StatusCallback());
  });
  ASSERT_TRUE(waitUntil([&] { return send.isFinished(); }, std::chrono::seconds(60)));
  click("macCheckForFiles");
  ASSERT_TRUE(
      waitUntil([&] { return shown("macActiveTransferScreen"); }, std::chrono::seconds(60)));
  ASSERT_TRUE(
      waitUntil([&] { return property("macActiveTransferTitle", "text") == "Files received"; },
                std::chrono::seconds(60)))
      << property("macTransferStatus", "text").toStdString();
  EXPECT_EQ(property("macOverallTransferProgress", "percentText"), "100%");
  // The restored file shows as a full row that can be saved once nothing runs.
  EXPECT_TRUE(
      waitUntil([&] { return property("macFileRowName", "text") == "from the phone.jpg"; }));
  click("macFinishTransfer");
  ASSERT_TRUE(waitUntil([&] { return shown("macReceivedFiles"); }));
  // The check shows its transfer only once files are found, which a fast check may pass before
  // a snapshot reaches the screen: it may show running first, never after it ended.
  if (phases.size() == 4) {
    EXPECT_EQ(phases.at(1), "running");
  }
  phases.removeAll("running");
  EXPECT_EQ(phases, (QStringList{"none", "finished", "none"}));
  const QStringList restored = delegate_->transfers()->restoredFiles();
  ASSERT_EQ(restored.size(), 1);
  EXPECT_TRUE(restored.first().endsWith("from the phone.jpg"));
  EXPECT_TRUE(QFile::exists(restored.first()));
  QQuickItem* row = findUnder("macReceivedFiles", "macFileRowName");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->property("text").toString(), "from the phone.jpg");
}

// The local doubles once named the 5 GB plan on the account card and "Free · 1 GB" on the
// allowance card beside it.
TEST_F(TransferEndToEndTest, TheLocalDoublesAccountCardAndAllowanceCardNameOnePlan) {
  delegate_->start();
  ASSERT_TRUE(window());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
  delegate_->windowHost().presenter()->finishWelcome();
  delegate_->windowHost().presenter()->setReducedMotion(true);
  linkAccount();
  click("macSettingsTab");
  ASSERT_TRUE(waitUntil(
      [&] {
        return shown("macAllowancePlan") && property("macAccountStatus", "text").contains("·");
      },
      std::chrono::seconds(30)));
  const QString accountPlan =
      property("macAccountStatus", "text").section(QStringLiteral(" · "), 1);
  EXPECT_EQ(accountPlan, "5 GB per day");
  EXPECT_EQ(property("macAllowancePlan", "text"), accountPlan);
  EXPECT_EQ(property("macAllowanceBalance", "text"), "5 GB of 5 GB left");
}

// Fault: a check whose downloaded package failed verification went on and ended as a success, so
// with a code altered by one character the receiver showed "Files received" for a file that
// never arrived.
TEST_F(TransferEndToEndTest, ACheckOverAPackageSealedForAnotherCodeFailsWithTheReadersText) {
  delegate_->start();
  ASSERT_TRUE(window());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
  delegate_->windowHost().presenter()->finishWelcome();
  delegate_->windowHost().presenter()->setReducedMotion(true);
  linkAccount();
  // Every title the active-transfer screen shows while the check runs and after it.
  TransferPort* port = delegate_->transfers();
  QStringList titles;
  bool ran = false;
  const auto noteTitle = [&] {
    ran = ran || port->busy();
    if (shown("macActiveTransferScreen")) titles << property("macActiveTransferTitle", "text");
  };
  const QMetaObject::Connection watching[] = {
      QObject::connect(port, &TransferPort::stateChanged, port, noteTitle),
      QObject::connect(port, &TransferPort::transferProgressChanged, port, noteTitle)};

  click("macTransferTab");
  click("macDirectionReceive");
  click("macCreatePairingCode");
  ASSERT_TRUE(
      waitUntil([&] { return property("macReceivePairingCode", "text").startsWith("TD1W."); },
                std::chrono::seconds(30)));
  const std::string code = property("macReceivePairingCode", "text").toStdString();
  // First a file that arrives as sent, so the forged one comes behind a file already restored.
  const auto first = writeFile("first.jpg", 20'000);
  QFuture<void> send = QtConcurrent::run([&] {
    peer_->core().sendFiles(code, {first}, core::ProgressCallback(), core::StatusCallback());
  });
  ASSERT_TRUE(waitUntil([&] { return send.isFinished(); }, std::chrono::seconds(60)));
  click("macCheckForFiles");
  ASSERT_TRUE(
      waitUntil([&] { return property("macActiveTransferTitle", "text") == "Files received"; },
                std::chrono::seconds(60)));
  click("macFinishTransfer");
  ASSERT_TRUE(waitUntil([&] { return !port->busy() && shown("macReceiveCard"); }));

  // Then the other device seals for the code with one character of its secret changed.
  std::string altered = code;
  char& changed = altered[altered.rfind('.') + 1];
  changed = changed == 'A' ? 'B' : 'A';
  const auto forged = writeFile("not for you.jpg", 50'000);
  send = QtConcurrent::run([&] {
    peer_->core().sendFiles(altered, {forged}, core::ProgressCallback(), core::StatusCallback());
  });
  ASSERT_TRUE(waitUntil([&] { return send.isFinished(); }, std::chrono::seconds(60)));

  titles.clear();
  ran = false;
  click("macCheckForFiles");
  ASSERT_TRUE(waitUntil([&] { return ran && !port->busy(); }, std::chrono::seconds(60)));
  noteTitle();
  const QString readerText =
      QStringLiteral("The package was altered or created for a different pairing code.");
  EXPECT_EQ(port->noticeText().toStdString(), readerText.toStdString());
  EXPECT_TRUE(port->noticeIsError());
  EXPECT_TRUE(port->wirelessRestoreFailed());
  EXPECT_FALSE(titles.contains(QStringLiteral("Files received")))
      << titles.join(", ").toStdString();
  // The user reads the reader's text, on the active-transfer screen or on the page under it.
  EXPECT_EQ(property("macTransferNoticeText", "text"), readerText)
      << titles.join(", ").toStdString();
  for (const auto& connection : watching) QObject::disconnect(connection);
}

}  // namespace
}  // namespace tindrel::app
