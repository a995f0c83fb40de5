/*
 * Tests showing files in the file manager: first by a D-Bus call, else by opening their folders,
 * else by telling the caller that nothing could be shown. DesktopWorkspace gets its three
 * surroundings from the test: the MIME associations, a function that opens a URL, and a bus
 * connection. RevealTest covers the ways without a bus; RevealSessionBusTest puts a double of the
 * file manager on a private session bus. Answers come through the event loop, so tests wait with
 * waitFor before they check. The double is a Q_OBJECT class in a source file, hence the moc
 * include at the end.
 */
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
  // The condition is asked before the deadline, so one that already holds succeeds without running
  // any event. On a timeout the result is false, which the callers turn into a failed assertion.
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
  // shown gathers the URIs of all calls while calls counts the calls, so three files in one call
  // can be told from three calls with one file.
  QStringList shown;
  int calls = 0;

 public slots:
  // Q_SCRIPTABLE goes with ExportScriptableSlots in the registration below; without it the slot
  // would not be exported. The name and the two parameter types are what a caller on the bus has
  // to match.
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
  // An empty name gives the temporary folder itself, in the same form without a final slash in
  // which the opened folders are expected.
  QUrl folder(const std::string& name = {}) const {
    return QUrl::fromLocalFile(QString::fromStdString(
        (name.empty() ? dir.path() : dir.path() / name).string()));
  }
  // Reports success for every URL, like a desktop that could open it. The lambda keeps a pointer
  // to the fixture, and its parameter hides the member of the same name, hence this->opened.
  DesktopWorkspace::UrlOpener recordingOpener() {
    return [this](const QUrl& opened) {
      this->opened.append(opened);
      return true;
    };
  }
  // The MIME associations of a desktop of the test's own; with `folderApplication`, one
  // installed application is the default for folders.
  MimeAssociationFolders desktop(bool folderApplication) {
    // The paths are set in either case, but without a folder application nothing is written there,
    // so a lookup finds no default. Both files are needed otherwise: the list names files.desktop
    // and the desktop file makes it count as installed.
    const auto root = dir.path() / "desktop";
    MimeAssociationFolders folders;
    folders.configFolders = {QString::fromStdString((root / "config").string())};
    folders.dataFolders = {QString::fromStdString((root / "data").string())};
    if (folderApplication) {
      std::filesystem::create_directories(root / "config");
      std::filesystem::create_directories(root / "data" / "applications");
      writeText(root / "config" / "mimeapps.list",
                "[Default Applications]\ninode/directory=files.desktop\n");
      writeText(root / "data" / "applications" / "files.desktop",
                "[Desktop Entry]\nType=Application\nName=Files\nExec=true\n");
    }
    return folders;
  }
  static void writeText(const std::filesystem::path& file, const std::string& text) {
    writeFile(file, platform::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()),
                                       text.size()));
  }

  TempDir dir;
  QList<QUrl> opened;
};

TEST_F(RevealTest, WithoutABusConnectionTheFoldersOpenOnceEach) {
  // No connection was ever made under this name, so the object is a disconnected one and the call
  // to the file manager is out of the question.
  DesktopWorkspace workspace(desktop(true), recordingOpener(),
                             QDBusConnection(QStringLiteral("no-bus")));
  workspace.reveal({url("one.txt"), url("other/three.txt"), url("two.txt")}, {});
  // one.txt and two.txt share a folder, so three files give two folders, in the order in which
  // they first appear. With no bus to wait for, they are open by the time reveal returns.
  EXPECT_EQ(opened, (QList<QUrl>{folder(), folder("other")}));
}

// Fault: a started xdg-open counted as shown, though with no folder application it shows nothing,
// so the notice never came.
TEST_F(RevealTest, WithoutAFolderApplicationNothingStartsAndTheCallerHearsOfIt) {
  DesktopWorkspace workspace(desktop(false), recordingOpener(),
                             QDBusConnection(QStringLiteral("no-bus")));
  int failures = 0;
  workspace.reveal({url("one.txt")}, [&] { ++failures; });
  ASSERT_TRUE(waitFor([&] { return failures == 1; }));
  // The opener would have reported success, so it must not be called at all: without a default for
  // folders its success would mean nothing.
  EXPECT_TRUE(opened.isEmpty());
}

TEST_F(RevealTest, WhenNoFolderOpensEitherTheCallerHearsOfItOnce) {
  // Here a folder application exists but the opener refuses, so the failure comes from the opening
  // and not from the lookup.
  DesktopWorkspace workspace(
      desktop(true), [](const QUrl&) { return false; }, QDBusConnection(QStringLiteral("no-bus")));
  int failures = 0;
  workspace.reveal({url("one.txt")}, [&] { ++failures; });
  EXPECT_EQ(failures, 0) << "told later, as an answer from the bus would be";
  ASSERT_TRUE(waitFor([&] { return failures == 1; }));

  DesktopWorkspace opens(desktop(true), recordingOpener(),
                         QDBusConnection(QStringLiteral("no-bus")));
  // Shares the counter with the first workspace. The events processed next give a wrongly queued
  // notice the chance to arrive, and the count has to stay at 1.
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

// Faults pinned: three files in one folder opened three folder windows; a started xdg-open
// counted as shown, so without a folder application the notice never came.
TEST_F(RevealSessionBusTest, OneFileManagerCallOrEachFolderOnceOrTheNotice) {
  struct Case {
    const char* desktopHas;
    bool fileManager;
    bool folderApplication;
    int fileManagerCalls;
    QList<QUrl> foldersOpened;
    int failures;
  };
  const QList<Case> cases = {
      {"FileManager1", true, false, 1, {}, 0},
      {"no FileManager1, a folder application", false, true, 0, {folder(), folder("other")}, 0},
      {"neither", false, false, 0, {}, 1},
  };
  // Two files share a folder and the third has its own, so one call, two folders and three windows
  // can be told apart.
  const QList<QUrl> files = {url("one.txt"), url("two.txt"), url("other/three.txt")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desktopHas);
    // The list belongs to the fixture and outlives a case, so URLs from the one before would
    // otherwise be counted again.
    opened.clear();
    // The double gets a connection of its own, apart from the sessionBus() the workspace uses, so
    // the request really crosses the bus between two clients.
    QDBusConnection doubleBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                              QStringLiteral("file-manager"));
    FileManagerDouble fileManager;
    if (c.fileManager) {
      // The object is registered before the service name, so whoever sees the name finds an object
      // there to answer.
      ASSERT_TRUE(doubleBus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"),
                                           &fileManager, QDBusConnection::ExportScriptableSlots));
      ASSERT_TRUE(doubleBus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    }
    {
      DesktopWorkspace workspace(desktop(c.folderApplication), recordingOpener(),
                                 QDBusConnection::sessionBus());
      int failures = 0;
      workspace.reveal(files, [&] { ++failures; });
      EXPECT_TRUE(opened.isEmpty()) << "the answer comes later, from the bus";
      // The workspace counts reveals still waiting for the bus. The extra round of events after
      // this lets a notice that was queued as the count reached zero arrive before the checks.
      ASSERT_TRUE(waitFor([&] { return workspace.pendingReveals() == 0; }));
      QCoreApplication::processEvents();
      EXPECT_EQ(fileManager.calls, c.fileManagerCalls);
      if (c.fileManagerCalls > 0) {
        EXPECT_EQ(fileManager.shown,
                  (QStringList{files[0].toString(), files[1].toString(), files[2].toString()}));
      }
      EXPECT_EQ(opened, c.foldersOpened);
      EXPECT_EQ(failures, c.failures);
    }
    if (c.fileManager) {
      // The name has to leave the bus, or the next case, which expects no file manager, would
      // still find this one.
      doubleBus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
      doubleBus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    }
    // Ends the connection under this name, so that connectToBus in the next case makes a new one
    // instead of returning the old.
    QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
    // The second case leaves a default folder application on disk; if it stayed, the third would
    // open folders where it expects one notice.
    std::filesystem::remove_all(dir.path() / "desktop");
  }
}

}  // namespace
}  // namespace tindrel::controller

#include "RevealBusTest.moc"
