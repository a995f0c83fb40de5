#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "app/AppTestSupport.h"
#include "app/entry/LaunchClaim.h"
#include "app/entry/ProfileLock.h"
#include "app/entry/SingleInstance.h"
#include "app/entry/TindrelAppDelegate.h"
#include "app/ports/PlainTransferPort.h"
#include "app/window/WindowHost.h"
#include "controller/MacTransfer.h"
#include "support/InMemoryKeychain.h"
#include "support/LongHistory.h"
#include "support/TempDir.h"
#include "tindrel/BuildConfig.h"

namespace tindrel::app {
namespace {

const QString kSecretPart = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
const QString kCode = QStringLiteral("TD1C.") + kSecretPart;
// Any request to the account service goes to a closed port on loopback, never out.
const QString kLoopbackAccountService = QStringLiteral("https://127.0.0.1:9/api/tindrel/device/");

// The real executable, started as a desktop would start it.
class ProcessTest : public ::testing::Test {
 protected:
  ProcessTest() {
    runtime_ = QString::fromStdString((dir_ / "run").string());
    QDir().mkpath(runtime_);
    QFile::setPermissions(runtime_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime_.toLocal8Bit());
  }
  ~ProcessTest() override {
    if (savedRuntime_.isEmpty()) {
      qunsetenv("XDG_RUNTIME_DIR");
    } else {
      qputenv("XDG_RUNTIME_DIR", savedRuntime_);
    }
  }

  std::unique_ptr<QProcess> launch(QStringList arguments,
                                   const QString& platform = QStringLiteral("offscreen"),
                                   bool runtimeFolder = true) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (runtimeFolder) {
      env.insert("XDG_RUNTIME_DIR", launchRuntime_.value_or(runtime_));
    } else {
      env.remove("XDG_RUNTIME_DIR");
    }
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((dir_ / "config").string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString(dataHome_.string()));
    env.insert("QT_QPA_PLATFORM", platform);
    env.insert("QT_QUICK_BACKEND", "software");
    // No session bus: the keychain fails at once instead of looking for one.
    env.insert("DBUS_SESSION_BUS_ADDRESS",
               "unix:path=" + QString::fromStdString((dir_ / "no-bus").string()));
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(channels_);
    arguments << "--account-service" << kLoopbackAccountService;
    process->start(QStringLiteral(TINDREL_APP_EXECUTABLE), arguments);
    EXPECT_TRUE(process->waitForStarted(20000));
    return process;
  }

  // The profile of the launched processes, and their hand-off socket.
  std::filesystem::path profile() const { return dataHome_ / "Tindrel"; }
  QString socketPath() const { return SingleInstance::listeningPaths(profile()).front(); }

  // This process plays the running application: it holds the launches' profile and listens.
  std::unique_ptr<ProfileLock> holdProfile(SingleInstance& instance) {
    auto lock = std::make_unique<ProfileLock>(profile());
    EXPECT_EQ(lock->tryTake(), ProfileLock::Outcome::taken);
    EXPECT_TRUE(instance.listen(socketPath()));
    return lock;
  }

  static bool finished(QProcess& process) {
    return testing::waitUntil([&] { return process.state() == QProcess::NotRunning; },
                              std::chrono::seconds(60));
  }

  testing::TempDir dir_;
  std::filesystem::path dataHome_ = dir_ / "data";
  QProcess::ProcessChannelMode channels_ = QProcess::ForwardedErrorChannel;
  QString runtime_;
  // The runtime folder the next launches are given, in place of runtime_.
  std::optional<QString> launchRuntime_;
  QByteArray savedRuntime_;
};

TEST_F(ProcessTest, ASecondLaunchHandsItsLinkToTheRunningOneAndExits) {
  LaunchOptions options;
  options.accountServiceURL = kLoopbackAccountService;
  TindrelAppDelegate delegate(options, std::make_shared<testing::InMemoryKeychain>());
  SingleInstance instance;
  const auto held = holdProfile(instance);
  QObject::connect(&instance, &SingleInstance::messageReceived, &delegate,
                   &TindrelAppDelegate::handleMessage);
  delegate.windowHost().show();
  delegate.windowHost().presenter()->finishWelcome();

  auto second = launch({"tindrel://pair#" + kCode});
  ASSERT_TRUE(finished(*second));
  EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second->exitCode(), 0);
  ASSERT_TRUE(testing::waitUntil([&] {
    return delegate.windowHost().presenter() &&
           delegate.windowHost().presenter()->pageRawValue() == "Transfer";
  }));
  EXPECT_EQ(delegate.windowHost().presenter()->method(), "Cable");
  EXPECT_EQ(delegate.transfers()->sendCode(), kCode);

  // Without a tray, launching again is how a closed window comes back, on the same model.
  controller::MacTransfer* model = delegate.transferModel();
  delegate.windowHost().close();
  ASSERT_TRUE(testing::waitUntil([&] { return !delegate.windowHost().window(); }));
  auto third = launch({});
  ASSERT_TRUE(finished(*third));
  EXPECT_EQ(third->exitCode(), 0);
  ASSERT_TRUE(testing::waitUntil([&] { return delegate.windowHost().presenter() != nullptr; }));
  EXPECT_EQ(delegate.transferModel(), model);
  EXPECT_EQ(delegate.windowHost().presenter()->transfers(), delegate.transfers());
  EXPECT_EQ(delegate.transfers()->sendCode(), kCode);
  EXPECT_EQ(delegate.windowHost().presenter()->pageRawValue(), "Home");
}

TEST_F(ProcessTest, SigtermQuitsCleanlyAndTheCodeNeverShowsOnTheCommandLine) {
  auto app = launch({"tindrel://pair#" + kCode});
  const QString socket = socketPath();
  ASSERT_TRUE(
      testing::waitUntil([&] { return QFileInfo::exists(socket); }, std::chrono::seconds(60)));

  QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(app->processId()));
  ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
  const QByteArray visible = cmdline.readAll();
  EXPECT_FALSE(visible.contains(kSecretPart.toLatin1())) << visible.toStdString();
  EXPECT_TRUE(visible.contains("tindrel://pair#"));

  ASSERT_EQ(::kill(pid_t(app->processId()), SIGTERM), 0);
  ASSERT_TRUE(finished(*app));
  EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app->exitCode(), 0);
}

// Fault: `tindrel -session ID` (how an X11 session manager restarts an application), -display,
// -style, -platform and -reverse printed "unrecognized option" and exited 2. Each launch here
// must come up (its instance socket appears) and quit cleanly on SIGTERM.
TEST_F(ProcessTest, QtsStandardOptionsStartTheApplication) {
  struct Case {
    QStringList arguments;
    // The platform the environment names; "-platform offscreen" must win over a bad one.
    QString environmentPlatform = QStringLiteral("offscreen");
  };
  const QList<Case> cases = {
      {{"-session", "1012f5c9a6b0e1d2e3f4000000001234"}},
      {{"-display", ":97"}},
      {{"-style", "fusion"}},
      {{"-style=fusion", "-reverse"}},
      {{"-platform", "offscreen"}, "no-such-platform"},
      {{"--platform", "offscreen", "-qwindowtitle", "Tindrel"}, "no-such-platform"},
  };
  const QString socket = socketPath();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    auto app = launch(c.arguments, c.environmentPlatform);
    ASSERT_TRUE(testing::waitUntil(
        [&] { return QFileInfo::exists(socket) || app->state() == QProcess::NotRunning; },
        std::chrono::seconds(60)));
    ASSERT_EQ(app->state(), QProcess::Running) << "exit code " << app->exitCode();
    ASSERT_EQ(::kill(pid_t(app->processId()), SIGTERM), 0);
    ASSERT_TRUE(finished(*app));
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 0);
    // The next launch must start afresh rather than hand itself to this one.
    ASSERT_TRUE(testing::waitUntil([&] { return !QFileInfo::exists(socket); }));
  }
}

// Fault: the single-instance check ran only once the whole delegate was built, the history read
// included, and not at all without a runtime folder: two launches at once both stayed running on
// one profile and wrote over each other's history.
TEST_F(ProcessTest, TwoLaunchesAtOnceOverALongHistoryLeaveOneRunning) {
  const std::filesystem::path history = profile() / "Native Mac" / "history.json";
  std::filesystem::create_directories(history.parent_path());
  std::ofstream(history, std::ios::binary) << testing::longHistory(750'000);
  for (const bool runtimeFolder : {true, false}) {
    SCOPED_TRACE(runtimeFolder ? "with a runtime folder" : "without a runtime folder");
    auto first = launch({"tindrel://pair#" + kCode}, QStringLiteral("offscreen"), runtimeFolder);
    auto second = launch({"tindrel://pair#" + kCode}, QStringLiteral("offscreen"), runtimeFolder);
    ASSERT_TRUE(testing::waitUntil(
        [&] {
          return first->state() == QProcess::NotRunning || second->state() == QProcess::NotRunning;
        },
        std::chrono::seconds(120)));
    QProcess& ended = first->state() == QProcess::NotRunning ? *first : *second;
    QProcess& kept = &ended == first.get() ? *second : *first;
    EXPECT_EQ(ended.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ended.exitCode(), 0);
    // The one that keeps the profile answers later launches.
    auto third = launch({}, QStringLiteral("offscreen"), runtimeFolder);
    ASSERT_TRUE(finished(*third));
    EXPECT_EQ(third->exitCode(), 0);
    EXPECT_EQ(kept.state(), QProcess::Running);
    ASSERT_EQ(::kill(pid_t(kept.processId()), SIGTERM), 0);
    ASSERT_TRUE(finished(kept));
    EXPECT_EQ(kept.exitCode(), 0);
  }
}

// Where the running one cannot be reached (here: no runtime folder, and a profile whose socket
// path is too long for a local socket), a launch ends with a message before it touches anything.
TEST_F(ProcessTest, ALaunchThatCannotReachTheRunningOneEndsWithAMessageAndWritesNothing) {
  dataHome_ = dir_ / std::string(100, 'd') / "data";
  ProfileLock held(profile());
  ASSERT_EQ(held.tryTake(), ProfileLock::Outcome::taken);
  channels_ = QProcess::SeparateChannels;
  auto app = launch({"tindrel://pair#" + kCode}, QStringLiteral("offscreen"), false);
  ASSERT_TRUE(finished(*app));
  EXPECT_EQ(app->exitCode(), 1);
  EXPECT_TRUE(app->readAllStandardError().contains(kProfileInUseText));
  EXPECT_EQ(testing::entryNames(profile()), std::vector<std::string>{ProfileLock::kFileName});
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config"));
}

// Faults: a launch on a profile reached through a linked data folder looked for its owner on
// another socket, and an owner given a runtime folder that was missing listened nowhere; either
// way the launch waited and then ended with an error while a healthy owner ran.
TEST_F(ProcessTest, ALaunchFindsItsOwnerWhateverThePathsSpellingOrTheRuntimeFolder) {
  const std::filesystem::path data = dataHome_;
  std::filesystem::create_directories(data);
  std::filesystem::create_symlink(data, dir_ / "linked-data");
  // Each case has its own: the owner's libraries may make a missing runtime folder meanwhile.
  const QString gone = QString::fromStdString((dir_ / "gone").string());
  const QString gone2 = QString::fromStdString((dir_ / "gone-2").string());
  const QString aFile = QString::fromStdString((dir_ / "a-file").string());
  std::ofstream(aFile.toStdString());
  const struct {
    const char* what;
    // None: not set.
    std::optional<QString> ownerRuntime;
    std::filesystem::path launchDataHome;
    std::optional<QString> launchRuntime;
  } cases[] = {
      {"a linked data folder", runtime_, dir_ / "linked-data", runtime_},
      {"a linked data folder, spelt with a dot", runtime_, dir_ / "linked-data" / ".", runtime_},
      {"a missing runtime folder", gone, data, gone},
      {"a missing runtime folder, and none for the launch", gone2, data, std::nullopt},
      {"a file named as the runtime folder", aFile, data, aFile},
      {"no runtime folder for the owner", std::nullopt, data, runtime_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Where the owner listens, as it works it out (a missing runtime folder may be made meanwhile
    // by a library the owner loads, so the owner's own socket is what the test waits for).
    if (c.ownerRuntime) {
      qputenv("XDG_RUNTIME_DIR", c.ownerRuntime->toLocal8Bit());
    } else {
      qunsetenv("XDG_RUNTIME_DIR");
    }
    const std::vector<QString> candidates = SingleInstance::listeningPaths(profile());
    qputenv("XDG_RUNTIME_DIR", runtime_.toLocal8Bit());
    const auto exists = [](const QString& path) { return QFileInfo::exists(path); };
    const auto listening = [&] {
      return std::all_of(candidates.begin(), candidates.end(), exists);
    };
    const auto closed = [&] { return std::none_of(candidates.begin(), candidates.end(), exists); };
    dataHome_ = data;
    launchRuntime_ = c.ownerRuntime;
    auto owner = launch({}, QStringLiteral("offscreen"), c.ownerRuntime.has_value());
    ASSERT_TRUE(
        testing::waitUntil([&] { return listening() || owner->state() == QProcess::NotRunning; },
                           std::chrono::seconds(60)));
    ASSERT_EQ(owner->state(), QProcess::Running) << "exit code " << owner->exitCode();

    dataHome_ = c.launchDataHome;
    launchRuntime_ = c.launchRuntime;
    auto later = launch({"tindrel://pair#" + kCode}, QStringLiteral("offscreen"),
                        c.launchRuntime.has_value());
    ASSERT_TRUE(finished(*later));
    EXPECT_EQ(later->exitCode(), 0);
    EXPECT_EQ(owner->state(), QProcess::Running);

    ASSERT_EQ(::kill(pid_t(owner->processId()), SIGTERM), 0);
    ASSERT_TRUE(finished(*owner));
    EXPECT_EQ(owner->exitCode(), 0);
    ASSERT_TRUE(testing::waitUntil(closed));
  }
}

// Fault: a lock file that could not be used (one another user left, a folder that cannot be
// written) let the launch run without the guard, beside any other launch on the profile.
TEST_F(ProcessTest, ALockFileThatCannotBeUsedEndsTheLaunchWithAMessageAndWritesNothing) {
  namespace fs = std::filesystem;
  const struct {
    const char* what;
    std::function<void(const fs::path&)> prepare;
    bool rootIsRefusedToo;
  } cases[] = {
      {"a folder in the lock file's place",
       [](const fs::path& p) { fs::create_directories(p / ProfileLock::kFileName); }, true},
      {"a link in the lock file's place",
       [](const fs::path& p) {
         fs::create_directories(p);
         fs::create_symlink(p / "elsewhere", p / ProfileLock::kFileName);
       },
       true},
      {"a lock file another user left",
       [](const fs::path& p) {
         fs::create_directories(p);
         std::ofstream(p / ProfileLock::kFileName);
         fs::permissions(p / ProfileLock::kFileName, fs::perms::none);
       },
       false},
      {"a folder that cannot be written",
       [](const fs::path& p) {
         fs::create_directories(p);
         fs::permissions(p, fs::perms::owner_read | fs::perms::owner_exec);
       },
       false},
  };
  channels_ = QProcess::SeparateChannels;
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.rootIsRefusedToo && ::geteuid() == 0) continue;
    dataHome_ = dir_ / ("data-" + std::to_string(index++));
    c.prepare(profile());
    const std::vector<std::string> before = testing::entryNames(profile());
    auto app = launch({"tindrel://pair#" + kCode});
    ASSERT_TRUE(finished(*app));
    EXPECT_EQ(app->exitCode(), 1);
    const QByteArray error = app->readAllStandardError();
    EXPECT_TRUE(error.contains((profile() / ProfileLock::kFileName).string().c_str()))
        << error.toStdString();
    EXPECT_TRUE(error.contains("then start Tindrel again.")) << error.toStdString();
    EXPECT_FALSE(error.contains(kSecretPart.toLatin1()));
    fs::permissions(profile(), fs::perms::owner_all);
    EXPECT_EQ(testing::entryNames(profile()), before);
    EXPECT_FALSE(fs::exists(dir_ / "config"));
  }
}

// Fault: a launch that lost the profile made the delegate, and so read the history and the
// receipts, before it found that out. Every opening of a file in the profile's folders shows.
TEST_F(ProcessTest, ALaunchThatLostTheProfileReadsNothingOfIt) {
  SingleInstance running;
  const auto held = holdProfile(running);
  QStringList received;
  QObject::connect(&running, &SingleInstance::messageReceived,
                   [&](const QString& m) { received << m; });
  const std::filesystem::path folders[] = {profile() / "Native Mac", profile() / "Account"};
  for (const auto& folder : folders) std::filesystem::create_directories(folder);
  std::ofstream(folders[0] / "history.json") << "[]";
  std::ofstream(folders[1] / "allowance-Production.json") << "[]";
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  for (const auto& folder : folders) {
    ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_OPEN | IN_ACCESS | IN_CREATE), 0);
  }

  auto app = launch({});
  ASSERT_TRUE(finished(*app));
  EXPECT_EQ(app->exitCode(), 0);
  ASSERT_TRUE(testing::waitUntil([&] { return received.size() == 1; }));
  EXPECT_EQ(received, QStringList{"open"});

  std::vector<std::string> opened;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t length; (length = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      opened.emplace_back(event->len > 0 ? event->name : "");
      at += ssize_t(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  EXPECT_EQ(opened, std::vector<std::string>{});
}

// Qt's options beside a link: the link still reaches the running window.
TEST_F(ProcessTest, ALinkBesideQtsOptionsStillOpens) {
  LaunchOptions options;
  options.accountServiceURL = kLoopbackAccountService;
  TindrelAppDelegate delegate(options, std::make_shared<testing::InMemoryKeychain>());
  SingleInstance instance;
  const auto held = holdProfile(instance);
  QObject::connect(&instance, &SingleInstance::messageReceived, &delegate,
                   &TindrelAppDelegate::handleMessage);
  delegate.windowHost().show();
  delegate.windowHost().presenter()->finishWelcome();

  auto second =
      launch({"-session", "1012f5c9", "-reverse", "tindrel://pair#" + kCode, "-style", "fusion"});
  ASSERT_TRUE(finished(*second));
  EXPECT_EQ(second->exitCode(), 0);
  ASSERT_TRUE(testing::waitUntil([&] { return delegate.transfers()->sendCode() == kCode; }));
  EXPECT_EQ(delegate.windowHost().presenter()->pageRawValue(), "Transfer");
}

// `tindrel --help` opened the window (or handed itself to the running one), and unknown options
// were ignored. These launches only print: no display (the platform named here does not exist,
// so making the GUI would abort) and no word to the running instance.
TEST_F(ProcessTest, HelpVersionAndAWrongOptionPrintAndExitWithoutAWindow) {
  SingleInstance running;
  const auto held = holdProfile(running);
  int messages = 0;
  QObject::connect(&running, &SingleInstance::messageReceived, [&] { ++messages; });

  struct Case {
    QStringList arguments;
    int status;
    QByteArray standardOutputStart;
    QByteArray standardErrorStart;
  };
  const QList<Case> cases = {
      {{"--help"}, 0, "Usage: tindrel", ""},
      {{"--version"}, 0, QByteArray("tindrel ") + build::kVersion + "\n", ""},
      {{"--verbose"}, 2, "", "tindrel: unrecognized option '--verbose'\n"},
      {{"-session", "ID", "-bogus"}, 2, "", "tindrel: unrecognized option '-bogus'\n"},
      {{"-session=ID"}, 2, "", "tindrel: option '-session' takes its value"},
      {{"-reverse", "--help"}, 0, "Usage: tindrel", ""},
      {{"-display", ":97", "--version"}, 0, QByteArray("tindrel ") + build::kVersion + "\n", ""},
      {{"tindrel://pair#" + kCode, "--screenshot"}, 2, "", "tindrel: option '--screenshot'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime_);
    env.insert("QT_QPA_PLATFORM", "no-such-platform");
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TINDREL_APP_EXECUTABLE), c.arguments);
    ASSERT_TRUE(process.waitForStarted(20000));
    ASSERT_TRUE(finished(process));
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), c.status) << err.toStdString();
    EXPECT_TRUE(out.startsWith(c.standardOutputStart)) << out.toStdString();
    EXPECT_EQ(out.isEmpty(), c.standardOutputStart.isEmpty()) << out.toStdString();
    EXPECT_TRUE(err.startsWith(c.standardErrorStart)) << err.toStdString();
    EXPECT_EQ(err.isEmpty(), c.standardErrorStart.isEmpty()) << err.toStdString();
    EXPECT_FALSE(err.contains(kSecretPart.toLatin1()));
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(messages, 0);
}

}  // namespace
}  // namespace tindrel::app
