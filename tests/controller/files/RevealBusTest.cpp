#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QObject>
#include <QStringList>
#include <filesystem>

#include "controller/files/DesktopWorkspace.h"
#include "support/Environment.h"
#include "support/TempDir.h"

namespace tindrel::controller {
namespace {

using tindrel::testing::TempDir;
using tindrel::testing::writeFile;

// Runs the event loop until `done` holds, for at most 20 s.
template <typename Condition>
bool waitFor(Condition done) {
  const QDeadlineTimer deadline(20'000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

// The file manager's reveal service as a double: records the URIs it is asked to show.
class FileManagerDouble : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QStringList shown;
  int calls = 0;

 public slots:
  Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString& startupId) {
    Q_UNUSED(startupId);
    shown += uris;
    ++calls;
  }
};

class RevealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"one.txt", "two.txt"}) writeFile(dir / name, {});
    std::filesystem::create_directory(dir / "other");
    writeFile(dir / "other" / "three.txt", {});
  }

  QUrl url(const std::string& name) const {
    return QUrl::fromLocalFile(QString::fromStdString((dir / name).string()));
  }
  DesktopWorkspace::UrlOpener recordingOpener() {
    return [this](const QUrl& opened) {
      this->opened.append(opened);
      return true;
    };
  }

  TempDir dir;
  QList<QUrl> opened;
};

TEST_F(RevealTest, WithoutABusConnectionTheFoldersOpenOnceEach) {
  DesktopWorkspace workspace({}, recordingOpener(), QDBusConnection(QStringLiteral("no-bus")));
  workspace.reveal({url("one.txt"), url("other/three.txt"), url("two.txt")}, {});
  EXPECT_EQ(opened,
            (QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(dir.path().string())),
                         QUrl::fromLocalFile(QString::fromStdString((dir / "other").string()))}));
}

TEST_F(RevealTest, WhenNoFolderOpensEitherTheCallerHearsOfItOnce) {
  DesktopWorkspace workspace(
      {}, [](const QUrl&) { return false; }, QDBusConnection(QStringLiteral("no-bus")));
  int failures = 0;
  workspace.reveal({url("one.txt")}, [&] { ++failures; });
  EXPECT_EQ(failures, 0) << "told later, as an answer from the bus would be";
  ASSERT_TRUE(waitFor([&] { return failures == 1; }));

  DesktopWorkspace opens({}, recordingOpener(), QDBusConnection(QStringLiteral("no-bus")));
  opens.reveal({url("one.txt")}, [&] { ++failures; });
  QCoreApplication::processEvents();
  EXPECT_EQ(failures, 1);
}

class RevealSessionBusTest : public RevealTest {
 protected:
  void SetUp() override {
    // Only on the private bus the test wrapper starts: never claim a desktop service on the
    // developer's own session.
    if (tindrel::testing::environment("TINDREL_PRIVATE_SESSION_BUS") != "1") {
      GTEST_SKIP() << "needs the private session bus (run-with-session-bus)";
    }
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    RevealTest::SetUp();
  }
};

TEST_F(RevealSessionBusTest, TheFileManagerIsAskedToShowTheFiles) {
  QDBusConnection doubleBus =
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("file-manager"));
  FileManagerDouble fileManager;
  ASSERT_TRUE(doubleBus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"),
                                       &fileManager, QDBusConnection::ExportScriptableSlots));
  ASSERT_TRUE(doubleBus.registerService(QStringLiteral("org.freedesktop.FileManager1")));

  {
    DesktopWorkspace workspace({}, recordingOpener(), QDBusConnection::sessionBus());
    const QList<QUrl> files = {url("two.txt"), url("other/three.txt")};
    workspace.reveal(files, {});
    ASSERT_TRUE(waitFor([&] { return fileManager.calls == 1; }));
    EXPECT_EQ(fileManager.shown, (QStringList{files[0].toString(), files[1].toString()}));
    // A successful answer must not open the folder as well.
    ASSERT_TRUE(waitFor([&] { return workspace.pendingReveals() == 0; }));
    EXPECT_TRUE(opened.isEmpty());
  }

  doubleBus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
  doubleBus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
  QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
}

TEST_F(RevealSessionBusTest, WithoutTheFileManagerTheFolderOpensInstead) {
  ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
      QStringLiteral("org.freedesktop.FileManager1")));
  DesktopWorkspace workspace({}, recordingOpener(), QDBusConnection::sessionBus());
  int failures = 0;
  workspace.reveal({url("one.txt"), url("two.txt")}, [&] { ++failures; });
  EXPECT_TRUE(opened.isEmpty()) << "the answer comes later, from the bus";
  ASSERT_TRUE(waitFor([&] { return workspace.pendingReveals() == 0; }));
  EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(dir.path().string()))});
  EXPECT_EQ(failures, 0) << "the folder opened";
}

}  // namespace
}  // namespace tindrel::controller

#include "RevealBusTest.moc"
