#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QFile>
#include <QStringList>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "controller/files/ApplicationStandIn.h"
#include "controller/files/DesktopWorkspace.h"
#include "support/Environment.h"
#include "support/TempDir.h"

namespace tindrel::controller {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tindrel::testing::TempDir;

// Runs the event loop until `done` holds, for at most 20 s.
template <typename Condition>
bool loopUntil(Condition done) {
  const QDeadlineTimer deadline(20'000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

void writeText(const fs::path& file, const std::string& text, bool executable = false) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
  if (executable) ::chmod(file.c_str(), 0755);
}

std::string readText(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// PATH as the test sets it, the process's own back afterwards.
class PathFor {
 public:
  explicit PathFor(const std::string& value) {
    if (const char* old = std::getenv("PATH")) saved_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~PathFor() {
    if (saved_) {
      ::setenv("PATH", saved_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  PathFor(const PathFor&) = delete;
  PathFor& operator=(const PathFor&) = delete;

 private:
  std::optional<std::string> saved_;
};

// A desktop of the test's own whose default application for plain text and for certificates is a
// stand-in handler: the handler says which process it ran in and what it was given, then ends
// with the status the case asks for.
class DefaultApplicationLaunch : public ::testing::Test {
 protected:
  DefaultApplicationLaunch() {
    writeText(dir.path() / "notes.txt", "some notes\n");
    writeText(dir.path() / "server.crt", "-----BEGIN CERTIFICATE-----\n");
    // A terminal as GIO starts one: "xterm -e PROGRAM ARGUMENTS...".
    writeText(terminals() / "xterm", "#!/bin/sh\n[ \"$1\" = -e ] && shift\nexec \"$@\"\n", true);
  }

  fs::path terminals() const { return dir.path() / "with-terminal"; }
  fs::path noTerminal() const { return dir.path() / "no-terminal"; }
  fs::path ranFile() const { return dir.path() / "ran"; }
  QUrl file(const std::string& name) const {
    return QUrl::fromLocalFile(QString::fromStdString((dir.path() / name).string()));
  }

  // The handler, the default for text/plain and application/x-x509-ca-cert.
  MimeAssociationFolders desktop(const std::string& exec, bool terminal) {
    const fs::path root = dir.path() / "desktop";
    fs::remove_all(root);
    writeText(root / "config" / "mimeapps.list",
              "[Default Applications]\ntext/plain=standin.desktop\n"
              "application/x-x509-ca-cert=standin.desktop\n");
    writeText(root / "data" / "applications" / "standin.desktop",
              "[Desktop Entry]\nType=Application\nName=Stand-in\nExec=" + exec + " %f\n" +
                  (terminal ? "Terminal=true\n" : ""));
    MimeAssociationFolders folders;
    folders.configFolders = {QString::fromStdString((root / "config").string())};
    folders.dataFolders = {QString::fromStdString((root / "data").string())};
    return folders;
  }
  // A handler program that records its process and argument, then exits with `status`.
  std::string handler(int status) {
    const fs::path program = dir.path() / ("handler-" + std::to_string(status));
    writeText(program,
              "#!/bin/sh\necho \"$$ $1\" > '" + ranFile().string() + ".part'\n/bin/mv '" +
                  ranFile().string() + ".part' '" + ranFile().string() + "'\nexit " +
                  std::to_string(status) + "\n",
              true);
    return program.string();
  }

  // A start that fails is told however slowly a loaded machine runs it; only the test of the
  // window itself gives a short one.
  DesktopWorkspace workspace(MimeAssociationFolders folders,
                             std::chrono::milliseconds window = std::chrono::minutes(10)) {
    return DesktopWorkspace(
        std::move(folders), [](const QUrl&) { return false; },
        QDBusConnection(QStringLiteral("no bus")), window);
  }

  TempDir dir;
};

// Fault: "Open" on a received file whose default application could not start showed nothing at
// all: the launcher was counted as the application. What cannot start is not offered, what fails
// to start says so at once, and what gives up as it starts says so a moment later.
TEST_F(DefaultApplicationLaunch, OnlyAnApplicationThatCanStartIsOfferedAndAFailedStartIsTold) {
  struct Case {
    const char* desktop;
    std::string exec;
    bool terminal;
    fs::path path;
    bool offered;
    bool started;
    bool failsLater;
  };
  const std::string missing = (dir.path() / "not-installed").string();
  const std::string opens = handler(0);
  const std::string fails = handler(3);
  const QList<Case> cases = {
      {"a program that is not installed", missing, false, terminals(), false, false, false},
      {"a terminal program, and no terminal", opens, true, noTerminal(), false, false, false},
      {"a terminal program with a terminal", opens, true, terminals(), true, true, false},
      {"a program that opens the file", opens, false, noTerminal(), true, true, false},
      {"a program that gives up at once", fails, false, noTerminal(), true, true, true},
      {"a terminal program that gives up at once", fails, true, terminals(), true, true, true},
  };
  for (const Case& c : cases) {
    for (const char* name : {"notes.txt", "server.crt"}) {
      SCOPED_TRACE(std::string(c.desktop) + ", " + name);
      fs::remove(ranFile());
      fs::create_directories(c.path);
      const PathFor path(c.path.string());
      DesktopWorkspace desktopWorkspace = workspace(desktop(c.exec, c.terminal));
      const QString type = QString::fromLatin1(
          std::string(name).ends_with(".txt") ? "text/plain" : "application/x-x509-ca-cert");
      EXPECT_EQ(desktopWorkspace.hasDefaultApplication(type), c.offered);
      bool failed = false;
      EXPECT_EQ(desktopWorkspace.openWithDefaultApplication(file(name), [&] { failed = true; }),
                c.started);
      if (!c.started) {
        EXPECT_FALSE(fs::exists(ranFile()));
        continue;
      }
      // The handler ran on the file; then wait until its process is reaped, after which its
      // end has been read.
      ASSERT_TRUE(loopUntil([&] { return fs::exists(ranFile()); }));
      const std::string ran = readText(ranFile());
      EXPECT_NE(ran.find((dir.path() / name).string()), std::string::npos) << ran;
      const pid_t pid = std::stoi(ran);
      ASSERT_TRUE(loopUntil([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
      EXPECT_EQ(failed, c.failsLater);
    }
  }
}

// An application that ends in failure long after it started (the user closed it, say) is not a
// failed open.
TEST_F(DefaultApplicationLaunch, AFailureAfterTheStartWindowSaysNothing) {
  const std::string fails = handler(3);
  const PathFor path(noTerminal().string());
  DesktopWorkspace desktopWorkspace = workspace(desktop(fails, false), 0ms);
  bool failed = false;
  ASSERT_TRUE(
      desktopWorkspace.openWithDefaultApplication(file("notes.txt"), [&] { failed = true; }));
  ASSERT_TRUE(loopUntil([&] { return fs::exists(ranFile()); }));
  const pid_t pid = std::stoi(readText(ranFile()));
  ASSERT_TRUE(loopUntil([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
  EXPECT_FALSE(failed);
}

// Once the workspace is gone nobody is told, but the process is still reaped.
TEST_F(DefaultApplicationLaunch, AWorkspaceGoneBeforeTheFailureIsNotCalled) {
  const std::string fails = handler(3);
  const PathFor path(noTerminal().string());
  bool failed = false;
  {
    DesktopWorkspace desktopWorkspace = workspace(desktop(fails, false));
    ASSERT_TRUE(
        desktopWorkspace.openWithDefaultApplication(file("notes.txt"), [&] { failed = true; }));
  }
  ASSERT_TRUE(loopUntil([&] { return fs::exists(ranFile()); }));
  const pid_t pid = std::stoi(readText(ranFile()));
  ASSERT_TRUE(loopUntil([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
  EXPECT_FALSE(failed);
}

class DefaultApplicationLaunchSessionBus : public DefaultApplicationLaunch {
 protected:
  void SetUp() override {
    // Only on the private bus the test wrapper starts: the stand-ins take bus names, and GIO
    // calls whatever the session bus it finds starts.
    if (tindrel::testing::environment("TINDREL_PRIVATE_SESSION_BUS") != "1") {
      GTEST_SKIP() << "needs the private session bus (run-with-session-bus)";
    }
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
  }

  // The D-Bus activatable application `busName` is the default for plain text; its program is a
  // handler that would say it ran, were the program started instead of the bus called.
  MimeAssociationFolders busDesktop(const std::string& busName) {
    const fs::path root = dir.path() / "bus-desktop";
    fs::remove_all(root);
    writeText(root / "config" / "mimeapps.list",
              "[Default Applications]\ntext/plain=" + busName + ".desktop\n");
    writeText(root / "data" / "applications" / (busName + ".desktop"),
              "[Desktop Entry]\nType=Application\nName=Stand-in\nDBusActivatable=true\nExec=" +
                  handler(0) + " %U\n");
    MimeAssociationFolders folders;
    folders.configFolders = {QString::fromStdString((root / "config").string())};
    folders.dataFolders = {QString::fromStdString((root / "data").string())};
    return folders;
  }
};

// Fault: a default application marked DBusActivatable=true is started over the bus and not as
// a process, so there was no process whose end told a failure, and a refused or unstartable one
// counted as opened. The bus's answer to the launch now tells it; one that takes the file stays
// quiet.
TEST_F(DefaultApplicationLaunchSessionBus, AnApplicationCalledOverTheBusIsToldByItsAnswer) {
  struct Case {
    const char* application;
    const char* busName;
    bool standIn;
    bool refuses;
    bool failed;
  };
  const QList<Case> cases = {
      {"an application that opens the file", "org.tindrel.Test.Opens", true, false, false},
      {"an application that refuses the file", "org.tindrel.Test.Refuses", true, true, true},
      {"a name no service provides", "org.tindrel.Test.NotInstalled", false, false, true},
  };
  const PathFor path(noTerminal().string());
  fs::create_directories(noTerminal());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.application);
    fs::remove(ranFile());
    testing::ApplicationStandIn standIn;
    standIn.refuses = c.refuses;
    std::optional<testing::ApplicationOnBus> onBus;
    if (c.standIn) {
      onBus.emplace(standIn, QString::fromLatin1(c.busName));
      ASSERT_TRUE(onBus->registered());
    }
    {
      DesktopWorkspace desktopWorkspace = workspace(busDesktop(c.busName));
      EXPECT_TRUE(desktopWorkspace.hasDefaultApplication(QStringLiteral("text/plain")));
      bool failed = false;
      ASSERT_TRUE(
          desktopWorkspace.openWithDefaultApplication(file("notes.txt"), [&] { failed = true; }));
      EXPECT_EQ(desktopWorkspace.pendingActivations(), 1);
      ASSERT_TRUE(loopUntil([&] { return desktopWorkspace.pendingActivations() == 0; }));
      QCoreApplication::processEvents();
      EXPECT_EQ(failed, c.failed);
      if (c.standIn) {
        EXPECT_EQ(standIn.opened, QStringList{file("notes.txt").toString()});
      }
      EXPECT_FALSE(fs::exists(ranFile())) << "the program ran: the bus was not called";
    }
  }
}

// A workspace that goes while the bus has not answered gives its wait up and tells nobody, also
// when the refusal comes afterwards.
TEST_F(DefaultApplicationLaunchSessionBus, AWorkspaceGoneBeforeTheAnswerIsNotCalled) {
  const PathFor path(noTerminal().string());
  fs::create_directories(noTerminal());
  testing::ApplicationStandIn standIn;
  standIn.holdsTheAnswer = true;
  const testing::ApplicationOnBus onBus(standIn, QStringLiteral("org.tindrel.Test.Slow"));
  ASSERT_TRUE(onBus.registered());
  bool failed = false;
  {
    DesktopWorkspace desktopWorkspace = workspace(busDesktop("org.tindrel.Test.Slow"));
    ASSERT_TRUE(
        desktopWorkspace.openWithDefaultApplication(file("notes.txt"), [&] { failed = true; }));
    ASSERT_TRUE(loopUntil([&] { return !standIn.opened.isEmpty(); }));
    EXPECT_EQ(desktopWorkspace.pendingActivations(), 1);
  }
  standIn.refuseHeldCall();
  QCoreApplication::processEvents();
  EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace tindrel::controller
