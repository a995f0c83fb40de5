// The model's file actions and start at sign-in, over scripted dialogs and a recording desktop.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDBusConnection>
#include <QGuiApplication>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sys/stat.h>

#include "controller/ControllerTestSupport.h"
#include "controller/MacTransfer.h"
#include "controller/files/DesktopWorkspace.h"
#include "controller/files/FakeFileDialogs.h"
#include "controller/files/FakeWorkspace.h"
#include "controller/files/FileOpening.h"
#include "controller/files/FileReadError.h"
#include "controller/files/LaunchAtLogin.h"
#include "controller/files/SaveCopy.h"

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
  std::unique_ptr<MacTransfer> makeModel(std::optional<LaunchAtLogin> login = std::nullopt) {
    MacTransferSetup setup = bench.setup();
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

// Fault: "Open" on a file whose application could not start, and the preview's "Open with
// Default Application" on it, showed nothing at all. A start that fails at once and an
// application that gives up a moment later both show the preview, and in the preview its own
// "No application could open this file." line.
TEST_F(MacTransferFilesTest, AnApplicationThatFailsShowsThePreviewAndThePreviewSaysSo) {
  const auto model = makeModel();
  workspace->typesWithApplication = {QStringLiteral("text/plain"),
                                     QStringLiteral("application/zip")};
  const QUrl notes = file("notes.txt");
  model->open(notes);
  EXPECT_TRUE(model->previewURL().isEmpty());
  ASSERT_EQ(workspace->openFailures.size(), 1);
  workspace->openFailures.back()();
  EXPECT_EQ(model->previewURL(), notes);
  EXPECT_FALSE(model->previewApplicationFailed());
  EXPECT_FALSE(model->notice());

  // In the preview: an application that gives up after starting.
  const QUrl archive = file("bundle.zip");
  model->open(archive);
  ASSERT_EQ(model->previewURL(), archive);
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
  model->open(notes);
  workspace->openFailures.back()();
  ASSERT_EQ(model->previewURL(), notes);
  lateFailure();
  EXPECT_FALSE(model->previewApplicationFailed());

  // A start that fails at once says so at once.
  model->open(archive);
  workspace->openSucceeds = false;
  EXPECT_FALSE(model->openInDefaultApplication(archive));
  EXPECT_TRUE(model->previewApplicationFailed());
  EXPECT_FALSE(model->notice());
}

// The whole way, on a desktop of the test's own whose text handler starts and then gives up at
// once (exit 127, as a wrapper whose terminal or program is missing does).
TEST_F(MacTransferFilesTest, OnARealDesktopAHandlerThatGivesUpShowsThePreviewAndItsLine) {
  const fs::path desktop = bench.dir / "desktop";
  fs::create_directories(desktop / "config");
  fs::create_directories(desktop / "data" / "applications");
  const fs::path handler = bench.dir / "gives-up";
  std::ofstream(handler) << "#!/bin/sh\nexit 127\n";
  ::chmod(handler.c_str(), 0755);
  std::ofstream(desktop / "config" / "mimeapps.list")
      << "[Default Applications]\ntext/plain=gives-up.desktop\n";
  std::ofstream(desktop / "data" / "applications" / "gives-up.desktop")
      << "[Desktop Entry]\nType=Application\nName=Gives up\nExec=" << handler.string() << " %f\n";
  MimeAssociationFolders folders;
  folders.configFolders = {QString::fromStdString((desktop / "config").string())};
  folders.dataFolders = {QString::fromStdString((desktop / "data").string())};
  MacTransferSetup setup = bench.setup();
  setup.dialogs = dialogs;
  setup.workspace = std::make_shared<DesktopWorkspace>(
      folders, [](const QUrl&) { return false; }, QDBusConnection(QStringLiteral("none")));
  MacTransfer model(nullptr, bench.makeEngine(), std::move(setup));

  const QUrl notes = file("notes.txt");
  model.open(notes);
  EXPECT_TRUE(model.previewURL().isEmpty()) << "the handler started: no preview yet";
  ASSERT_TRUE(pumpUntil([&] { return model.previewURL() == notes; }));
  EXPECT_TRUE(model.hasDefaultApplication(notes));
  EXPECT_TRUE(model.openInDefaultApplication(notes));
  EXPECT_TRUE(pumpUntil([&] { return model.previewApplicationFailed(); }));
  EXPECT_FALSE(model.notice());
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
