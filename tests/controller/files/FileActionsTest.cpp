/*
 * Exercises FileActions against a fake dialog and a fake desktop, so no window opens and no
 * application starts. Requests go into the fakes' queues and lists; the test then plays the user
 * by answering a dialog, or the desktop by running a stored failure callback. Results therefore
 * arrive in two steps: what a call returns at once, and what its callback brings later. The files
 * are real ones in a temporary directory, because the outcomes depend on whether a file still
 * exists and whether it is a folder.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <ostream>

#include "FakeFileDialogs.h"
#include "FakeWorkspace.h"
#include "controller/files/FileActions.h"
#include "support/TempDir.h"

namespace tindrel::controller {
namespace {

using testing::FakeFileDialogs;
using testing::FakeWorkspace;
using tindrel::testing::TempDir;
using tindrel::testing::writeFile;

// Builds the URL from the path alone, so it also serves for files that are missing on purpose.
QUrl urlOf(const std::filesystem::path& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

class FileActionsTest : public ::testing::Test {
 protected:
  // Creates the file with one byte in it before returning its URL. Use urlOf instead where a test
  // needs a path with no file behind it.
  QUrl file(const std::string& name) {
    writeFile(dir / name, platform::ByteView(reinterpret_cast<const std::uint8_t*>("x"), 1));
    return urlOf(dir / name);
  }

  TempDir dir;
  FakeFileDialogs dialogs;
  FakeWorkspace workspace;
  // Declared after the two fakes it is given: members are constructed in declaration order and
  // destroyed in reverse, so the fakes exist for the whole life of this object.
  FileActions actions{dialogs, workspace};
};

TEST_F(FileActionsTest, ChoosingFilesAsksWithTheSendTextsAndReplacesTheSelectionInNameOrder) {
  const QUrl ten = file("file10");
  const QUrl two = file("File2");
  const QUrl one = file("file1");
  const QUrl folder = urlOf(dir.path());
  QList<QList<QUrl>> replacements;
  actions.chooseFiles([&](QList<QUrl> chosen) { replacements.append(chosen); });

  // ASSERT and not EXPECT, since front() on an empty deque is undefined behaviour.
  ASSERT_EQ(dialogs.openRequests.size(), 1u);
  EXPECT_EQ(dialogs.openRequests.front().message, QStringLiteral("Choose files to send"));
  EXPECT_EQ(dialogs.openRequests.front().prompt, QStringLiteral("Choose Files"));
  EXPECT_TRUE(dialogs.openRequests.front().nameFilters.isEmpty());
  EXPECT_TRUE(replacements.isEmpty()) << "the choice arrives only when the user answers";

  // Five URLs come back as three: the folder and the second File2 are dropped. The rest sort as 1,
  // 2, 10; a plain character comparison would put File2 first for its capital and file10 ahead of
  // a lower-case file2.
  dialogs.answerOpen({ten, two, folder, one, two});
  ASSERT_EQ(replacements.size(), 1);
  // One entry per distinct URL, folders dropped, names compared by value and without case.
  EXPECT_EQ(replacements.front(), (QList<QUrl>{one, two, ten}));
}

TEST_F(FileActionsTest, ANewChoiceReplacesTheWholeSelection) {
  const QUrl a = file("a.txt");
  const QUrl b = file("b.txt");
  QList<QUrl> selection;
  actions.chooseFiles([&](QList<QUrl> chosen) { selection = chosen; });
  dialogs.answerOpen({a});
  actions.chooseFiles([&](QList<QUrl> chosen) { selection = chosen; });
  // The second answer yields b alone, not a and b: choices do not accumulate.
  dialogs.answerOpen({b});
  EXPECT_EQ(selection, QList<QUrl>{b});
}

TEST_F(FileActionsTest, CancellingOrChoosingNothingUsableKeepsTheSelection) {
  const std::vector<QList<QUrl>> answers = {
      {},                             // cancelled
      {urlOf(dir.path())},            // only a folder
      {urlOf(dir / "vanished.txt")},  // gone before the dialog closed
  };
  for (const QList<QUrl>& answer : answers) {
    // A flag instead of a copy of the list, so that a callback with an empty list is caught too;
    // it would wipe the caller's selection.
    bool replaced = false;
    actions.chooseFiles([&](QList<QUrl>) { replaced = true; });
    dialogs.answerOpen(answer);
    EXPECT_FALSE(replaced) << answer.size();
  }
}

TEST_F(FileActionsTest, PickingFilesPassesTheCallersFiltersAndKeepsTheDialogsOrder) {
  const QUrl z = file("z.tindrel");
  const QUrl a = file("a.tindrel");
  QList<QUrl> picked;
  actions.pickFiles({QStringLiteral("m"), QStringLiteral("p"), {QStringLiteral("*.tindrel")}},
                    [&](QList<QUrl> chosen) { picked = chosen; });
  EXPECT_EQ(dialogs.openRequests.front().nameFilters, QStringList{QStringLiteral("*.tindrel")});
  // z comes before a here on purpose. Sorting by name, as chooseFiles does, would turn the two
  // round and fail the check.
  dialogs.answerOpen({z, a});
  EXPECT_EQ(picked, (QList<QUrl>{z, a}));
}

struct OpenCase {
  const char* name;
  const char* mimeType;  // the type the desktop has an application for; "" for none
  bool toDefaultApplication;

  // GoogleTest prints a parameter through this operator; without it a failing case would be shown
  // as raw bytes.
  friend std::ostream& operator<<(std::ostream& out, const OpenCase& c) { return out << c.name; }
};

class FileActionsOpenTest : public FileActionsTest,
                            public ::testing::WithParamInterface<OpenCase> {};

TEST_P(FileActionsOpenTest, OpensCommonTypesInTheirApplicationAndEverythingElseInThePreview) {
  const OpenCase& c = GetParam();
  // Zip has an application in every case, so archive.zip reaches the preview because of its type
  // and not for want of a program. main.cpp shows the same with its own type registered, while
  // photo.jpg is the reverse: a common type that nothing here can open.
  workspace.typesWithApplication = {QString::fromUtf8(c.mimeType),
                                    QStringLiteral("application/zip"),
                                    QStringLiteral("application/octet-stream")};
  // The file holds only the letter x, so nothing in its content marks it as a picture or a PDF;
  // the name has to.
  const QUrl url = file(c.name);
  const OpenOutcome outcome = actions.open(url);
  EXPECT_FALSE(outcome.notice);
  if (c.toDefaultApplication) {
    EXPECT_EQ(workspace.opened, QList<QUrl>{url});
    EXPECT_FALSE(outcome.preview);
  } else {
    EXPECT_TRUE(workspace.opened.isEmpty());
    EXPECT_EQ(outcome.preview, url);
    EXPECT_FALSE(outcome.applicationFailed) << "no application was tried";
  }
}

INSTANTIATE_TEST_SUITE_P(Types, FileActionsOpenTest,
                         ::testing::Values(OpenCase{"notes.txt", "text/plain", true},
                                           OpenCase{"photo.png", "image/png", true},
                                           OpenCase{"paper.pdf", "application/pdf", true},
                                           OpenCase{"clip.mp4", "video/mp4", true},
                                           OpenCase{"song.mp3", "audio/mpeg", true},
                                           OpenCase{"table.csv", "text/csv", true},
                                           OpenCase{"letter.rtf", "application/rtf", true},
                                           OpenCase{"archive.zip", "", false},
                                           OpenCase{"notes", "", false},
                                           OpenCase{"README", "", false},
                                           OpenCase{"main.cpp", "text/x-c++src", false},
                                           // a common type with no application installed for it
                                           OpenCase{"photo.jpg", "", false}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           // GoogleTest accepts only letters, digits and underscores in a test
                           // name, so "notes.txt" becomes "notes_txt". The results must also stay
                           // distinct, which matters when adding a case: "a.b" and "a_b" would
                           // collide. The cast is needed because isalnum is undefined for negative
                           // char values.
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// Fault: an application that started and then gave up at once (its program could not run) left
// the user with nothing; the file now goes to the preview when the desktop reports it.
TEST_F(FileActionsTest, AnApplicationThatGivesUpAfterStartingSendsTheFileToThePreview) {
  workspace.typesWithApplication = {QStringLiteral("text/plain")};
  const QUrl url = file("notes.txt");
  QList<QUrl> previewed;
  // An empty outcome means the application was started: no notice and no preview yet. The fake
  // keeps the failure callback only for a start that succeeds, which is why exactly one is
  // expected next.
  EXPECT_EQ(actions.open(url, [&](const QUrl& shown) { previewed << shown; }), OpenOutcome{});
  ASSERT_EQ(workspace.openFailures.size(), 1);
  EXPECT_TRUE(previewed.isEmpty());
  workspace.openFailures.front()();
  EXPECT_EQ(previewed, QList<QUrl>{url});

  // The preview's button hears of it the same way.
  workspace.typesWithApplication = {QStringLiteral("application/zip")};
  const QUrl archive = file("bundle.zip");
  int failures = 0;
  EXPECT_EQ(actions.openInDefaultApplication(archive, [&] { ++failures; }),
            FileActions::DefaultOpen::opened);
  ASSERT_EQ(workspace.openFailures.size(), 2);
  EXPECT_EQ(failures, 0);
  // The callback of the first open is still in the list, so the new one is at the back.
  workspace.openFailures.back()();
  EXPECT_EQ(failures, 1);
}

// The preview a failed start opens is marked so, so it does not offer the application again.
TEST_F(FileActionsTest, AFileTheApplicationCannotOpenGoesToThePreview) {
  workspace.typesWithApplication = {QStringLiteral("text/plain")};
  // The fake still records the request but returns false and keeps no callback, so the failure has
  // to show in the returned outcome.
  workspace.openSucceeds = false;
  const QUrl url = file("notes.txt");
  EXPECT_EQ(actions.open(url), (OpenOutcome{std::nullopt, url, true}));
}

// The preview's "Open with Default Application" went through the common-type rule, so an
// archive with an application went back to the preview, and a file with none did nothing.
TEST_F(FileActionsTest, ThePreviewsButtonOpensAnyTypeWithAnApplicationAndNothingElse) {
  using DefaultOpen = FileActions::DefaultOpen;
  struct Case {
    const char* name;
    bool exists;
    bool startSucceeds;
    bool hasApplication;
    DefaultOpen result;
  };
  // Each row varies one reason for the result. archive.zip appears twice, differing only in
  // whether the start succeeds, and opens here although open() would send it to the preview.
  const QList<Case> cases = {
      {"archive.zip", true, true, true, DefaultOpen::opened},
      {"notes.txt", true, true, true, DefaultOpen::opened},
      {"photo.jpg", true, true, false, DefaultOpen::noApplication},
      {"README", true, true, false, DefaultOpen::noApplication},
      {"archive.zip", true, false, true, DefaultOpen::notStarted},
      {"gone.zip", false, true, true, DefaultOpen::fileGone},
  };
  workspace.typesWithApplication = {QStringLiteral("application/zip"),
                                    QStringLiteral("text/plain")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake lives through all the rows, so its record is emptied to let the check below see
    // this row's request alone.
    workspace.opened.clear();
    workspace.openSucceeds = c.startSucceeds;
    const QUrl url = c.exists ? file(c.name) : urlOf(dir / c.name);
    // Expected true for gone.zip as well: the type is found from the name even when the file is
    // missing, so this answer does not promise that opening will work.
    EXPECT_EQ(actions.hasDefaultApplication(url), c.hasApplication);
    EXPECT_EQ(actions.openInDefaultApplication(url), c.result);
    // Both results come after the desktop was asked, and the fake records a request even when it
    // refuses it. A missing application or file must be noticed before that, leaving the record
    // empty.
    const bool asked = c.result == DefaultOpen::opened || c.result == DefaultOpen::notStarted;
    EXPECT_EQ(workspace.opened, asked ? QList<QUrl>{url} : QList<QUrl>{});
  }
}

TEST_F(FileActionsTest, OpeningADeletedFileShowsTheNoticeAndNoPreview) {
  workspace.typesWithApplication = {QStringLiteral("text/plain")};
  const QUrl url = file("notes.txt");
  // Plain text has an application here, so the missing file is the one thing that can stop the
  // open.
  std::filesystem::remove(dir / "notes.txt");
  const OpenOutcome outcome = actions.open(url);
  EXPECT_EQ(outcome.notice,
            (FileNotice{QStringLiteral("That file is no longer in its original location."), true}));
  EXPECT_FALSE(outcome.preview);
  EXPECT_TRUE(workspace.opened.isEmpty());
}

TEST_F(FileActionsTest, RevealShowsOnlyTheFilesThatStillExist) {
  const QUrl kept = file("kept.txt");
  const QUrl later = file("later.txt");
  const QUrl gone = urlOf(dir / "gone.txt");
  // Two of the four URLs drop out: the missing file and the folder, although the folder exists.
  // The other two go to the desktop in one call and in the given order, and no notice is returned.
  EXPECT_FALSE(actions.reveal({gone, kept, urlOf(dir.path()), later}));
  ASSERT_EQ(workspace.revealed.size(), 1);
  EXPECT_EQ(workspace.revealed.front(), (QList<QUrl>{kept, later}));
}

TEST_F(FileActionsTest, RevealWithNothingLeftShowsTheNoticeAndAsksNothing) {
  // The folder still exists but does not count as a file to show, so the result is the same as
  // with nothing left.
  const auto notice = actions.reveal({urlOf(dir / "gone.txt"), urlOf(dir.path())});
  EXPECT_EQ(
      notice,
      (FileNotice{QStringLiteral("The files are no longer in their original location."), true}));
  EXPECT_TRUE(workspace.revealed.isEmpty());
}

// When neither the file manager nor a folder opener could show the files, only standard error
// said so; the user saw nothing happen.
TEST_F(FileActionsTest, ADesktopThatCannotShowTheFilesLeavesANoticeLater) {
  std::optional<FileNotice> later;
  // The call itself returns no notice, because the request was handed over; the failure is known
  // only when the desktop's callback runs, and the notice then comes through the second argument.
  EXPECT_FALSE(actions.reveal({file("kept.txt")}, [&](FileNotice n) { later = n; }));
  ASSERT_EQ(workspace.revealFailures.size(), 1);
  EXPECT_FALSE(later);
  workspace.revealFailures.front()();
  EXPECT_EQ(later, (FileNotice{QStringLiteral("No file manager could show the files."), true}));
}

// Cable packages that no file manager could show left the user without a way to find them.
TEST_F(FileActionsTest, PackagesThatCannotBeShownAreNamedWithTheirFolder) {
  std::filesystem::create_directory(dir / "Cable box");
  const auto package = [&](const char* name) {
    writeFile(dir / "Cable box" / name, {});
    return urlOf(dir / "Cable box" / name);
  };
  std::optional<FileNotice> later;
  // The last argument selects the longer notice. Both packages lie in the same folder, which is
  // named once.
  EXPECT_FALSE(actions.reveal(
      {package("a.tindrel"), package("b.tindrel")}, [&](FileNotice n) { later = n; },
      RevealFailureNotice::namesTheFolder));
  ASSERT_EQ(workspace.revealFailures.size(), 1);
  workspace.revealFailures.front()();
  const QString folder = QString::fromStdString((dir / "Cable box").string());
  EXPECT_EQ(later, (FileNotice{QStringLiteral("No file manager could show the files. They are in "
                                              "\u201C") +
                                   folder + QStringLiteral("\u201D."),
                               true}));
}

// The folder's path went into the notice as it was: a line break split the notice and a
// right-to-left override disguised the path.
TEST_F(FileActionsTest, ThePackagesFolderIsCleanedAsEveryShownText) {
  // U+202E makes the text after it display from right to left, so "gnp.exe" would read as
  // "exe.png".
  const std::string folderName = "Cable\nbox \u202Egnp.exe";
  std::filesystem::create_directory(dir / folderName);
  writeFile(dir / folderName / "a.tindrel", {});
  std::optional<FileNotice> later;
  actions.reveal(
      {urlOf(dir / folderName / "a.tindrel")}, [&](FileNotice n) { later = n; },
      RevealFailureNotice::namesTheFolder);
  ASSERT_EQ(workspace.revealFailures.size(), 1);
  workspace.revealFailures.front()();
  ASSERT_TRUE(later);
  // The expected text uses the temporary directory's path unchanged, so that path must hold no
  // character that the cleaning replaces.
  const QString parent = QString::fromStdString(dir.path().string());
  // The line break has become a space and the override U+FFFD; the ordinary space and the rest of
  // the name stay as they were.
  EXPECT_EQ(later->text,
            QStringLiteral("No file manager could show the files. They are in \u201C") + parent +
                QStringLiteral("/Cable box \uFFFDgnp.exe\u201D."));
}

TEST_F(FileActionsTest, SaveAsPresetsTheNameAndStartsTheCopyOnlyForAnotherPlace) {
  const QUrl source = file("report.pdf");
  QList<QUrl> started;
  // Each call queues one dialog, and answerSave takes the oldest, so every call is paired with one
  // answer before the next.
  const auto saveAs = [&] {
    actions.chooseSaveDestination(source, QStringLiteral("report.pdf"),
                                  [&](QUrl to) { started.append(to); });
  };
  saveAs();
  EXPECT_EQ(dialogs.saveNames.back(), QStringLiteral("report.pdf"));
  dialogs.answerSave(std::nullopt);  // cancelled
  // The folder x is never created, so recognising the source must not depend on x being there.
  // Copying a file onto itself is what this keeps from starting.
  saveAs();
  // the same file, spelled with a detour
  dialogs.answerSave(
      QUrl::fromLocalFile(QString::fromStdString((dir / "x" / ".." / "report.pdf").string())));
  saveAs();
  dialogs.answerSave(QUrl(QStringLiteral("sftp://host/report.pdf")));  // nowhere we can write
  EXPECT_TRUE(started.isEmpty());

  const QUrl other = urlOf(dir / "copy.pdf");
  saveAs();
  dialogs.answerSave(other);
  // Four dialogs were answered and one copy starts, to a destination that does not exist yet.
  EXPECT_EQ(started, QList<QUrl>{other});
}

}  // namespace
}  // namespace tindrel::controller
