// The model's file actions and start at sign-in, over scripted dialogs and a recording desktop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QClipboard>
#include <QDBusConnection>
#include <QGuiApplication>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "controller/ControllerTestSupport.h"
#include "controller/MacTransfer.h"
#include "controller/files/ApplicationStandIn.h"
#include "controller/files/DesktopWorkspace.h"
#include "controller/files/FakeFileDialogs.h"
#include "controller/files/FakeWorkspace.h"
#include "controller/files/FileOpening.h"
#include "controller/files/FileReadError.h"
#include "controller/files/GatedSource.h"
#include "controller/files/LaunchAtLogin.h"
#include "controller/files/SaveCopy.h"
#include "support/Environment.h"

namespace tindrel::controller {
namespace {

namespace fs = std::filesystem;
using tindrel::testing::pumpUntil;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MacTransferFilesTest : public ::testing::Test {
 protected:
  std::unique_ptr<MacTransfer> makeModel(
      std::optional<LaunchAtLogin> login = std::nullopt,
      std::chrono::milliseconds closingBound = ActivityHistory::kSettleLimit) {
    MacTransferSetup setup = bench.setup();
    setup.historySettleLimit = closingBound;
    setup.dialogs = dialogs;
    setup.workspace = workspace;
    setup.launchAtLogin = std::move(login);
    setup.clipboard = QGuiApplication::clipboard();
    return std::make_unique<MacTransfer>(nullptr, bench.makeEngine(), std::move(setup));
  }

  QUrl file(const std::string& name, const std::string& contents = "content") {
    const fs::path path = bench.dir / name;
    std::ofstream(path, std::ios::binary) << contents;
    return fileUrl(path);
  }

  tindrel::testing::ModelBench bench;
  std::shared_ptr<testing::FakeFileDialogs> dialogs = std::make_shared<testing::FakeFileDialogs>();
  std::shared_ptr<testing::FakeWorkspace> workspace = std::make_shared<testing::FakeWorkspace>();
};

// Fault pinned: an error notice about the earlier choice stayed up after a good new choice.
TEST_F(MacTransferFilesTest, AChoiceReplacesTheSelectionAndClearsTheNoticeACancelKeepsBoth) {
  const auto model = makeModel();
  const QUrl second = file("b.txt");
  const QUrl first = file("a.txt", "12345");
  model->setNotice(MacTransfer::Notice{QString::fromUtf8(FileReadError::kNoSuchFileText), true});
  model->chooseFiles();
  ASSERT_EQ(dialogs->pendingOpen.size(), 1u);
  dialogs->answerOpen({second, first});
  ASSERT_EQ(model->selected().size(), 2);
  EXPECT_EQ(model->selected()[0], MacTransferFile::fromUrl(first));
  EXPECT_EQ(model->selected()[1].url, second);
  EXPECT_EQ(model->selectedModel()->rowCount(), 2);
  EXPECT_FALSE(model->notice());

  const MacTransfer::Notice standing{MacTransfer::kDifferentMethod, true};
  model->setNotice(standing);
  model->chooseFiles();
  dialogs->answerOpen({});
  EXPECT_EQ(model->selected().size(), 2);
  EXPECT_EQ(model->notice(), standing);
}

TEST_F(MacTransferFilesTest, OpenAndRevealGoToTheDesktopOrSayTheFileIsGone) {
  const auto model = makeModel();
  const QUrl pdf = file("report.pdf");
  workspace->typesWithApplication.insert(QStringLiteral("application/pdf"));
  model->open(pdf);
  EXPECT_EQ(workspace->opened, QList<QUrl>{pdf});
  EXPECT_FALSE(model->notice());

  const QUrl unknown = file("notes.zzqx");
  model->open(unknown);
  EXPECT_EQ(model->previewURL(), unknown);
  model->closePreview();
  EXPECT_TRUE(model->previewURL().isEmpty());

  const QUrl gone = fileUrl(bench.dir / "gone.pdf");
  model->open(gone);
  EXPECT_EQ(model->notice(), (MacTransfer::Notice{QString::fromUtf8(kFileGoneText), true}));

  model->setNotice(std::nullopt);
  model->reveal({pdf, gone});
  EXPECT_EQ(workspace->revealed, QList<QList<QUrl>>{{pdf}});
  EXPECT_FALSE(model->notice());
  model->reveal({gone});
  EXPECT_EQ(model->notice(), (MacTransfer::Notice{QString::fromUtf8(kFilesGoneText), true}));

  // The desktop answers later that nothing could show the file.
  model->setNotice(std::nullopt);
  ASSERT_FALSE(workspace->revealFailures.isEmpty());
  workspace->revealFailures.front()();
  EXPECT_EQ(model->notice(), (MacTransfer::Notice{QString::fromUtf8(kNoFileManagerText), true}));
}

// The preview's button opens any type that has an application; a file deleted while its preview
// was up closes the preview, so the notice under it can be read.
TEST_F(MacTransferFilesTest, ThePreviewsDefaultApplicationOpensAnyTypeOrSaysTheFileIsGone) {
  const auto model = makeModel();
  workspace->typesWithApplication.insert(QStringLiteral("application/zip"));
  const QUrl archive = file("bundle.zip");
  model->open(archive);
  ASSERT_EQ(model->previewURL(), archive);
  EXPECT_TRUE(model->hasDefaultApplication(archive));
  EXPECT_TRUE(model->openInDefaultApplication(archive));
  EXPECT_EQ(workspace->opened, QList<QUrl>{archive});

  const QUrl unknown = file("notes.zzqx");
  EXPECT_FALSE(model->hasDefaultApplication(unknown));
  EXPECT_FALSE(model->openInDefaultApplication(unknown));
  EXPECT_EQ(workspace->opened, QList<QUrl>{archive});
  EXPECT_FALSE(model->notice());

  fs::remove(bench.dir / "bundle.zip");
  EXPECT_FALSE(model->openInDefaultApplication(archive));
  EXPECT_TRUE(model->previewURL().isEmpty());
  EXPECT_EQ(model->notice(), (MacTransfer::Notice{QString::fromUtf8(kFileGoneText), true}));
}

// Faults: "Open" on a file whose application could not start, and the preview's "Open with
// Default Application" on it, showed nothing at all; then the preview that the failed start
// opened offered that very application again, and only a second failed click said it could not
// open the file. A start that fails at once and an application that gives up a moment later both
// open the preview with its "No application could open this file." line from the first moment;
// a preview opened for another file starts clean.
TEST_F(MacTransferFilesTest, AnApplicationThatFailsOpensThePreviewSayingSoAtOnce) {
  const auto model = makeModel();
  workspace->typesWithApplication = {QStringLiteral("text/plain"),
                                     QStringLiteral("application/zip")};
  // What the preview shows when it learns its file: never the failed application's button.
  QList<bool> failedWhenShown;
  QObject::connect(model.get(), &MacTransfer::previewURLChanged, [&] {
    if (!model->previewURL().isEmpty()) failedWhenShown << model->previewApplicationFailed();
  });
  const QUrl notes = file("notes.txt");
  model->open(notes);
  EXPECT_TRUE(model->previewURL().isEmpty());
  ASSERT_EQ(workspace->openFailures.size(), 1);
  workspace->openFailures.back()();
  EXPECT_EQ(model->previewURL(), notes);
  EXPECT_TRUE(model->previewApplicationFailed());
  EXPECT_FALSE(model->notice());
  model->closePreview();
  EXPECT_FALSE(model->previewApplicationFailed());

  // A start that fails at once.
  workspace->openSucceeds = false;
  model->open(notes);
  EXPECT_EQ(model->previewURL(), notes);
  EXPECT_TRUE(model->previewApplicationFailed());
  EXPECT_FALSE(model->notice());
  EXPECT_EQ(failedWhenShown, (QList<bool>{true, true}));
  workspace->openSucceeds = true;

  // A preview opened for another file, by its type, offers its application.
  const QUrl archive = file("bundle.zip");
  model->open(archive);
  ASSERT_EQ(model->previewURL(), archive);
  EXPECT_FALSE(model->previewApplicationFailed());

  // In the preview: an application that gives up after starting.
  EXPECT_TRUE(model->openInDefaultApplication(archive));
  EXPECT_FALSE(model->previewApplicationFailed());
  workspace->openFailures.back()();
  EXPECT_TRUE(model->previewApplicationFailed());
  model->closePreview();
  EXPECT_FALSE(model->previewApplicationFailed());

  // A failure that arrives after its preview closed marks no other preview.
  model->open(archive);
  EXPECT_TRUE(model->openInDefaultApplication(archive));
  const auto lateFailure = workspace->openFailures.back();
  const QUrl other = file("other.zip");
  model->open(other);
  ASSERT_EQ(model->previewURL(), other);
  lateFailure();
  EXPECT_FALSE(model->previewApplicationFailed());

  // A start that fails at once says so at once.
  model->open(archive);
  workspace->openSucceeds = false;
  EXPECT_FALSE(model->openInDefaultApplication(archive));
  EXPECT_TRUE(model->previewApplicationFailed());
  EXPECT_FALSE(model->notice());
}

// A desktop of the test's own, with `desktopFile` (contents `entry`) as the default application
// for plain text.
class RealDesktopFiles : public MacTransferFilesTest {
 protected:
  std::shared_ptr<DesktopWorkspace> desktop(const std::string& desktopFile,
                                            const std::string& entry) {
    const fs::path root = bench.dir / "desktop";
    fs::remove_all(root);
    fs::create_directories(root / "config");
    fs::create_directories(root / "data" / "applications");
    std::ofstream(root / "config" / "mimeapps.list")
        << "[Default Applications]\ntext/plain=" << desktopFile << "\n";
    std::ofstream(root / "data" / "applications" / desktopFile)
        << "[Desktop Entry]\nType=Application\nName=Stand-in\n"
        << entry;
    MimeAssociationFolders folders;
    folders.configFolders = {QString::fromStdString((root / "config").string())};
    folders.dataFolders = {QString::fromStdString((root / "data").string())};
    // A start that fails is told however slowly a loaded machine runs it.
    return std::make_shared<DesktopWorkspace>(
        folders, [](const QUrl&) { return false; }, QDBusConnection(QStringLiteral("none")),
        std::chrono::minutes(10));
  }
  // A handler program that records that it ran, then exits with `status`.
  std::string handler(int status) {
    const fs::path program = bench.dir / ("handler-" + std::to_string(status));
    std::ofstream(program) << "#!/bin/sh\necho \"$$\" > '" << ranFile().string() << ".part'\n"
                           << "/bin/mv '" << ranFile().string() << ".part' '" << ranFile().string()
                           << "'\nexit " << status << "\n";
    ::chmod(program.c_str(), 0755);
    return program.string();
  }
  fs::path ranFile() const { return bench.dir / "ran"; }

  std::unique_ptr<MacTransfer> makeModel(std::shared_ptr<DesktopWorkspace> desktopWorkspace) {
    MacTransferSetup setup = bench.setup();
    setup.dialogs = dialogs;
    setup.workspace = std::move(desktopWorkspace);
    return std::make_unique<MacTransfer>(nullptr, bench.makeEngine(), std::move(setup));
  }
};

// The whole way, with a text handler that starts and then gives up at once (exit 127, as a
// wrapper whose terminal or program is missing does): the preview comes, and says at once that
// no application could open the file; a handler that opens it brings no preview.
TEST_F(RealDesktopFiles, AHandlerThatGivesUpOpensThePreviewSayingSo) {
  for (const int status : {127, 0}) {
    SCOPED_TRACE("the handler exits " + std::to_string(status));
    fs::remove(ranFile());
    const auto model = makeModel(desktop("standin.desktop", "Exec=" + handler(status) + " %f\n"));
    const QUrl notes = file("notes.txt");
    model->open(notes);
    EXPECT_TRUE(model->previewURL().isEmpty()) << "the handler started: no preview yet";
    if (status != 0) {
      ASSERT_TRUE(pumpUntil([&] { return model->previewURL() == notes; }));
      EXPECT_TRUE(model->previewApplicationFailed());
    } else {
      // Once the handler's process has been reaped, its end has been read.
      ASSERT_TRUE(pumpUntil([&] { return fs::exists(ranFile()); }));
      const pid_t pid = std::stoi(readAll(ranFile()));
      ASSERT_TRUE(pumpUntil([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
      QCoreApplication::processEvents();
      EXPECT_TRUE(model->previewURL().isEmpty());
    }
    EXPECT_FALSE(model->notice());
  }
}

class RealDesktopFilesSessionBus : public RealDesktopFiles {
 protected:
  void SetUp() override {
    // Only on the private bus the test wrapper starts: the stand-ins take bus names, and GIO
    // calls whatever the session bus it finds starts.
    if (tindrel::testing::environment("TINDREL_PRIVATE_SESSION_BUS") != "1") {
      GTEST_SKIP() << "needs the private session bus (run-with-session-bus)";
    }
  }
};

// Fault: a default application marked DBusActivatable=true, which GIO calls over the session bus
// instead of running it, could refuse the file or not be there at all and "Open" showed nothing.
// Its answer now counts as the start's: a refusal opens the preview saying so at once, and an
// application that takes the file brings no preview.
TEST_F(RealDesktopFilesSessionBus, AnApplicationCalledOverTheBusThatFailsOpensThePreviewSayingSo) {
  struct Case {
    const char* application;
    const char* busName;
    bool standIn;
    bool refuses;
  };
  const QList<Case> cases = {
      {"an application that refuses the file", "org.tindrel.Test.Refuses", true, true},
      {"a name no service provides", "org.tindrel.Test.NotInstalled", false, false},
      {"an application that opens the file", "org.tindrel.Test.Opens", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.application);
    testing::ApplicationStandIn standIn;
    standIn.refuses = c.refuses;
    std::optional<testing::ApplicationOnBus> onBus;
    if (c.standIn) {
      onBus.emplace(standIn, QString::fromLatin1(c.busName));
      ASSERT_TRUE(onBus->registered());
    }
    const auto desktopWorkspace =
        desktop(std::string(c.busName) + ".desktop", "DBusActivatable=true\nExec=true %U\n");
    const auto model = makeModel(desktopWorkspace);
    const QUrl notes = file("notes.txt");
    model->open(notes);
    EXPECT_TRUE(model->previewURL().isEmpty()) << "the bus has not answered yet";
    ASSERT_TRUE(pumpUntil([&] { return desktopWorkspace->pendingActivations() == 0; }));
    QCoreApplication::processEvents();
    if (c.standIn) {
      EXPECT_EQ(standIn.opened, QStringList{notes.toString()});
    }
    const bool fails = !c.standIn || c.refuses;
    EXPECT_EQ(model->previewURL(), fails ? notes : QUrl());
    EXPECT_EQ(model->previewApplicationFailed(), fails);
    EXPECT_FALSE(model->notice());
  }
}

TEST_F(MacTransferFilesTest, SaveAsCopiesThroughTheRunnerAndReportsWhereItWent) {
  const auto model = makeModel();
  const QUrl source = file("photo.jpg", "the picture");
  fs::create_directory(bench.dir / "Saved");
  const fs::path destination = bench.dir / "Saved" / "copy.jpg";

  model->saveAs(source);
  ASSERT_EQ(dialogs->saveNames, std::deque<QString>{QStringLiteral("photo.jpg")});
  dialogs->answerSave(fileUrl(destination));
  EXPECT_TRUE(model->isBusy());
  EXPECT_EQ(model->progress(), MacTransfer::kSavingFile);
  ASSERT_TRUE(pumpUntil([&] { return !model->isBusy(); }));
  EXPECT_EQ(readAll(destination), "the picture");
  EXPECT_EQ(model->notice(), (MacTransfer::Notice{QStringLiteral("Saved to Saved."), false}));

  // A cancelled panel starts nothing.
  model->saveAs(source);
  dialogs->answerSave(std::nullopt);
  EXPECT_FALSE(model->isBusy());

  // A folder that is not there fails as an error notice, and leaves nothing behind.
  model->saveCopy(source, fileUrl(bench.dir / "Missing" / "copy.jpg"));
  ASSERT_TRUE(pumpUntil([&] { return !model->isBusy(); }));
  EXPECT_TRUE(model->noticeIsError());
  EXPECT_FALSE(fs::exists(bench.dir / "Missing"));
}

// Fault: the copy ran on a worker that a quit did not wait for, so a quit in the middle of saving
// a large file left its hidden partial copy in the user's folder for good.
TEST_F(MacTransferFilesTest, AQuitDuringSaveAsLeavesNothingInTheChosenFolder) {
  const struct {
    const char* what;
    // Whether the rest of the file arrives while the quit waits.
    bool finishes;
  } cases[] = {{"the source stalls", false}, {"the copy finishes in time", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = bench.dir / (std::string("Saved ") + (c.finishes ? "1" : "2"));
    fs::create_directory(folder);
    const fs::path destination = folder / "film.mkv";
    tindrel::testing::GatedSource gate(bench.dir /
                                       (std::string("film-") + (c.finishes ? "1" : "2")));
    auto model = makeModel(std::nullopt, std::chrono::milliseconds(c.finishes ? 60000 : 200));
    model->saveCopy(fileUrl(gate.path()), fileUrl(destination));
    // The copy starts on the model's loop, then waits for the bytes.
    ASSERT_TRUE(pumpUntil([&] {
      return tindrel::testing::sizeOfFileStartingWith(folder, kTemporaryCopyPrefix) >= 0;
    }));
    const platform::Bytes part = tindrel::testing::patternBytes(1 << 20, 5);
    gate.let(part);
    ASSERT_TRUE(pumpUntil([&] {
      return tindrel::testing::sizeOfFileStartingWith(folder, kTemporaryCopyPrefix) >=
             std::intmax_t(part.size()) - 65536;
    }));
    // The end of the file arrives as the quit begins: whether before or while the quit waits,
    // the copy is in place when the model has closed.
    if (c.finishes) gate.close();
    model.reset();
    if (c.finishes) {
      EXPECT_EQ(tindrel::testing::entryNames(folder), std::vector<std::string>{"film.mkv"});
      EXPECT_EQ(readAll(destination).size(), part.size());
    } else {
      EXPECT_TRUE(tindrel::testing::entryNames(folder).empty());
      gate.close();
    }
  }
}

// Fault: kill -9 during Save As left the hidden partial copy in the chosen folder for good. A
// model notes where it saves in the profile, and the next start's sweep removes what an earlier
// run noted.
TEST_F(MacTransferFilesTest, TheStartsSweepRemovesAPartialCopyAnEarlierRunNoted) {
  const fs::path folder = bench.dir / "Saved";
  fs::create_directories(folder);
  const fs::path partial =
      folder / (std::string(kTemporaryCopyPrefix) + "0F6D3C2A-1B4E-4C5D-8E9F-A0B1C2D3E4F5");
  std::ofstream(partial, std::ios::binary) << "half a film";
  // The note a killed run left: the path, ended by a NUL.
  const fs::path notes = bench.support() / CopyNotes::kFolderName;
  fs::create_directories(notes);
  std::ofstream(notes / "earlier-run", std::ios::binary) << partial.string() << '\0';

  auto model = makeModel();
  EXPECT_TRUE(fs::exists(partial)) << "removed before the launch tasks ran";
  bool swept = false;
  auto sweep = model->removeAbandonedStaging().then([&swept] { swept = true; });
  ASSERT_TRUE(pumpUntil([&swept] { return swept; }));
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_TRUE(tindrel::testing::entryNames(notes).empty());
}

TEST_F(MacTransferFilesTest, PastingFillsTheSendCodeTrimmed) {
  const auto model = makeModel();
  QGuiApplication::clipboard()->setText(QStringLiteral("  TD1C.abc\n"));
  model->pasteCode();
  EXPECT_EQ(model->sendCode(), QStringLiteral("TD1C.abc"));
}

TEST_F(MacTransferFilesTest, LaunchAtLoginWritesAndRemovesTheEntryAndReportsAFailure) {
  const QString folder = QString::fromStdString((bench.dir / "autostart").string());
  const auto model =
      makeModel(LaunchAtLogin(folder, QStringLiteral("tindrel-test"), QStringLiteral("/opt/t")));
  EXPECT_FALSE(model->launchAtLogin());
  int changes = 0;
  QObject::connect(model.get(), &MacTransfer::launchAtLoginChanged, [&changes] { ++changes; });

  model->setLaunchAtLogin(true);
  EXPECT_TRUE(model->launchAtLogin());
  EXPECT_FALSE(model->loginError());
  EXPECT_TRUE(fs::exists(bench.dir / "autostart" / "tindrel-test.desktop"));
  model->setLaunchAtLogin(true);
  EXPECT_EQ(changes, 1);

  model->setLaunchAtLogin(false);
  EXPECT_FALSE(model->launchAtLogin());
  EXPECT_FALSE(fs::exists(bench.dir / "autostart" / "tindrel-test.desktop"));
  EXPECT_EQ(changes, 2);

  // The autostart folder's place is taken by a plain file.
  std::ofstream(bench.dir / "blocked") << "in the way";
  const auto blocked =
      makeModel(LaunchAtLogin(QString::fromStdString((bench.dir / "blocked").string()),
                              QStringLiteral("tindrel-test"), QStringLiteral("/opt/t")));
  blocked->setLaunchAtLogin(true);
  EXPECT_FALSE(blocked->launchAtLogin());
  EXPECT_EQ(blocked->loginError(), QString::fromUtf8(LaunchAtLogin::kEnableFailedText));
}

}  // namespace
}  // namespace tindrel::controller
