/*
 * Runs the file dialogs as real Qt widgets and answers them from code. A test starts a request on
 * QtFileDialogs, which returns while the dialog is still open, finds the dialog with openDialog,
 * then fills it in and accepts or rejects it, which calls the callback given with the request.
 * Since the dialog is found by searching the visible windows, one at most may be open at a time.
 * The tests need a running QApplication, and temporary folders stand for home, downloads and the
 * chosen places.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <filesystem>

#include "controller/files/QtFileDialogs.h"
#include "support/TempDir.h"

namespace tindrel::controller {
namespace {

using tindrel::testing::TempDir;
using tindrel::testing::writeFile;

// Returns the visible file dialog, or null when there is none. Hidden ones are passed over,
// because a dialog that was answered can exist for a while before it is deleted. A second visible
// dialog fails the test but does not end the search.
QFileDialog* openDialog() {
  QFileDialog* found = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QFileDialog*>(widget);
    if (dialog != nullptr && dialog->isVisible()) {
      EXPECT_EQ(found, nullptr) << "more than one dialog open";
      found = dialog;
    }
  }
  return found;
}

QString qs(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

TEST(QtFileDialogsTest, TheOpenDialogReturnsAtOnceAndAnswersLater) {
  TempDir dir;
  writeFile(dir / "a.tindrel", {});
  writeFile(dir / "b.tindrel", {});
  QtFileDialogs dialogs;
  int answers = 0;
  QList<QUrl> chosen;
  dialogs.chooseFilesToOpen({QStringLiteral("Choose packages"),
                             QStringLiteral("Open"),
                             {QStringLiteral("Tindrel packages (*.tindrel)")}},
                            [&](QList<QUrl> urls) {
                              ++answers;
                              chosen = urls;
                            });
  // open() returned without running a loop of its own: no answer yet.
  EXPECT_EQ(answers, 0);
  QFileDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Choose packages"));
  EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Open"));
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
  EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Tindrel packages (*.tindrel)")});

  // The folder is set first because the names that follow are relative to it. Several names go in
  // as they would be typed into the name field, each in quotes with a space between.
  dialog->setDirectory(qs(dir.path()));
  dialog->selectFile(QStringLiteral("\"a.tindrel\" \"b.tindrel\""));
  // The dialog's own accept() checks the files as a click on the button would.
  ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection));
  // The direct call runs accept() to its end, so the answer is in without any turn of the event
  // loop.
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(chosen, (QList<QUrl>{QUrl::fromLocalFile(qs(dir / "a.tindrel")),
                                 QUrl::fromLocalFile(qs(dir / "b.tindrel"))}));
}

// The chooser opened in the process's working folder, which means nothing to a user who started
// the app from a menu.
TEST(QtFileDialogsTest, TheChooserOpensAtHomeThenWhereFilesWereLastChosen) {
  TempDir home;
  TempDir elsewhere;
  std::filesystem::create_directory(elsewhere / "album");
  writeFile(elsewhere / "album" / "a.txt", {});
  QtFileDialogs dialogs(nullptr, qs(home.path()));
  dialogs.chooseFilesToOpen({QStringLiteral("m"), QStringLiteral("p"), {}}, [](QList<QUrl>) {});
  QFileDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  // Both sides are made canonical, so that a temporary folder reached through a link does not look
  // like a different folder.
  EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(qs(home.path())).canonicalPath());
  dialog->setDirectory(qs(elsewhere / "album"));
  dialog->selectFile(QStringLiteral("a.txt"));
  ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection));

  // The same QtFileDialogs asks again after files were chosen in album, so the second dialog must
  // open there and no longer at home.
  dialogs.chooseFilesToOpen({QStringLiteral("m"), QStringLiteral("p"), {}}, [](QList<QUrl>) {});
  dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(QDir(dialog->directory()).canonicalPath(),
            QDir(qs(elsewhere / "album")).canonicalPath());
  dialog->reject();
}

// The save dialog opened in the process's working folder (the source checkout under
// scripts/run) whenever the user had no download folder.
TEST(QtFileDialogsTest, TheSaveDialogOpensInDownloadsElseAtHome) {
  TempDir home;
  std::filesystem::create_directory(home / "Downloads");
  struct Case {
    const char* downloads;
    QString folder;
    QString expected;
  };
  // The second case names a folder that is not created, so a path alone is not enough and home
  // takes over, just as it does for the empty path in the third.
  const QList<Case> cases = {
      {"an existing download folder", qs(home / "Downloads"), qs(home / "Downloads")},
      {"a download folder that was never made", qs(home / "Missing"), qs(home.path())},
      {"no download folder at all", QString(), qs(home.path())},
  };
  // Each case gets its own QtFileDialogs, so no folder remembered from an earlier case can hide
  // the one under test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.downloads);
    QtFileDialogs dialogs(nullptr, qs(home.path()), c.folder);
    dialogs.chooseSaveLocation(QStringLiteral("report.pdf"), [](std::optional<QUrl>) {});
    QFileDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(c.expected).canonicalPath());
    ASSERT_EQ(dialog->selectedFiles().size(), 1);
    // Compares the whole path, since the right name in the wrong folder would otherwise pass.
    EXPECT_EQ(QFileInfo(dialog->selectedFiles().front()).absoluteFilePath(),
              QDir(c.expected).absoluteFilePath(QStringLiteral("report.pdf")));
    dialog->reject();
  }
}

TEST(QtFileDialogsTest, CancellingAnswersWithNothing) {
  QtFileDialogs dialogs;
  // The optional tells no answer at all from an answer with an empty list; cancelling must give
  // the latter.
  std::optional<QList<QUrl>> chosen;
  dialogs.chooseFilesToOpen({QStringLiteral("m"), QStringLiteral("p"), {}},
                            [&](QList<QUrl> urls) { chosen = urls; });
  QFileDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  dialog->reject();
  ASSERT_TRUE(chosen);
  EXPECT_TRUE(chosen->isEmpty());

  // The outer optional says whether the callback ran and the inner one is its answer. A cancelled
  // save fills the outer with an empty inner, which is why the two checks below are separate.
  std::optional<std::optional<QUrl>> saved;
  dialogs.chooseSaveLocation(QStringLiteral("name.txt"),
                             [&](std::optional<QUrl> url) { saved = url; });
  dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  dialog->reject();
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, std::nullopt);
}

TEST(QtFileDialogsTest, TheSaveDialogIsPresetToTheName) {
  TempDir dir;
  QtFileDialogs dialogs;
  std::optional<QUrl> saved;
  dialogs.chooseSaveLocation(QStringLiteral("report 2.pdf"),
                             [&](std::optional<QUrl> url) { saved = url; });
  QFileDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
  ASSERT_EQ(dialog->selectedFiles().size(), 1);
  EXPECT_EQ(QFileInfo(dialog->selectedFiles().front()).fileName(), QStringLiteral("report 2.pdf"));
  dialog->setDirectory(qs(dir.path()));
  // Nothing by this name was written to dir, so accept() has no existing file to ask about; a
  // question about overwriting would hold up the test.
  dialog->selectFile(QStringLiteral("report 2.pdf"));
  // The dialog's own accept() checks the files as a click on the button would.
  ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection));
  EXPECT_EQ(saved, QUrl::fromLocalFile(qs(dir / "report 2.pdf")));
}

TEST(QtFileDialogsTest, DialogsStillOpenWhenTheObjectGoesCloseWithoutAnswering) {
  // The counter lives outside the block because it is read after the dialogs object is gone.
  int answers = 0;
  {
    // The block ends while the dialog is still open, so the destructor has to close it and drop
    // the callback.
    QtFileDialogs dialogs;
    dialogs.chooseFilesToOpen({QStringLiteral("m"), QStringLiteral("p"), {}},
                              [&](QList<QUrl>) { ++answers; });
    ASSERT_NE(openDialog(), nullptr);
  }
  EXPECT_EQ(openDialog(), nullptr);
  EXPECT_EQ(answers, 0);
}

}  // namespace
}  // namespace tindrel::controller
