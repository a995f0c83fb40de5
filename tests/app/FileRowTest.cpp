/*
 * Checks the plain functions behind a file row without QML, a window or an event loop. The rule
 * tests pass in values or path strings and touch no files. The fact and preview tests write real
 * files into a temporary folder through a fixture and hand the path straight to the function under
 * test.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/files/FileFacts.h"
#include "app/files/FileRowRules.h"
#include "support/TempDir.h"

namespace tindrel::app {
namespace {

TEST(FileRowRulesTest, DetailLine) {
  struct Case {
    const char* name;
    bool encrypted;
    QString fileDetail;
    std::optional<QString> size;
    QString expected;
  };
  // A package's line is rebuilt from its size alone, so "File · 3 MB" becomes "Encrypted package ·
  // 3 MB"; a plain file's detail passes through unchanged.
  const std::vector<Case> cases{
      {"plain file", false, "PNG image · 12 KB", QString("12 KB"), "PNG image · 12 KB"},
      {"plain file without size", false, "Folder", std::nullopt, "Folder"},
      {"package with size", true, "File · 3 MB", QString("3 MB"), "Encrypted package · 3 MB"},
      {"package without size", true, "File", std::nullopt, "Encrypted package"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fileRowDetail(c.encrypted, c.fileDetail, c.size), c.expected) << c.name;
  }
}

TEST(FileRowRulesTest, MenusOfferOnlyWhatTheRowAllows) {
  // A true first flag takes away "Open"; the second flag adds "Save As…" and the third "Remove
  // from Selection".
  EXPECT_EQ(fileRowMenuItems(false, true, true),
            QStringList({"Open", "Show in Folder", "Save As…", "Remove from Selection"}));
  EXPECT_EQ(fileRowMenuItems(true, false, false), QStringList({"Show in Folder"}));
  EXPECT_EQ(fileRowMenuItems(false, false, true),
            QStringList({"Open", "Show in Folder", "Remove from Selection"}));
  EXPECT_EQ(fileRowPopoverActions(false, true),
            QStringList({"Open file", "Show in Folder", "Save As…"}));
  EXPECT_EQ(fileRowPopoverActions(true, false), QStringList({"Show in Folder"}));
}

TEST(FileRowRulesTest, PackagesAreKnownByTheirExtensionInAnyCase) {
  EXPECT_TRUE(isEncryptedPackage("/a/b/photo.tindrel"));
  EXPECT_TRUE(isEncryptedPackage("/a/b/photo.TINDREL"));
  // Only the last suffix counts, and a bare name without a dot has none.
  EXPECT_FALSE(isEncryptedPackage("/a/b/photo.tindrel.png"));
  EXPECT_FALSE(isEncryptedPackage("/a/b/tindrel"));
}

class FileFactsTest : public ::testing::Test {
 protected:
  // The file closes as it goes out of scope, so its bytes are on disk before the caller reads the
  // path.
  QString write(const QString& name, qsizetype bytes) {
    const QString path = QString::fromStdString((dir_ / name.toStdString()).string());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(bytes, 'x'));
    return path;
  }
  testing::TempDir dir_;
};

TEST_F(FileFactsTest, AFileHasItsKindAndSize) {
  const FileFacts facts = fileFacts(write("notes.txt", 1500));
  EXPECT_EQ(facts.name, "notes.txt");
  // 1500 bytes are 1.5 KB at 1000 bytes each, shown as 2; at 1024 they would be 1.46 and round to
  // 1.
  EXPECT_EQ(facts.size, QString("2 KB"));
  EXPECT_TRUE(facts.detail().endsWith(" · 2 KB")) << facts.detail().toStdString();
}

TEST_F(FileFactsTest, AFolderHasNoSize) {
  const QString folder = QString::fromStdString((dir_ / "album").string());
  ASSERT_TRUE(QDir().mkpath(folder));
  const FileFacts facts = fileFacts(folder);
  EXPECT_FALSE(facts.size);
  EXPECT_EQ(facts.detail(), facts.kind);
}

TEST_F(FileFactsTest, AnUnnamedTypeIsAFile) {
  const FileFacts facts = fileFacts(write("blob.zzqqxx", 10));
  EXPECT_EQ(facts.kind, "File");
  EXPECT_TRUE(facts.detail().startsWith("File · "));
}

TEST_F(FileFactsTest, AFileThatIsGoneHasNoSize) {
  EXPECT_FALSE(fileFacts(QString::fromStdString((dir_ / "gone.txt").string())).size);
}

TEST_F(FileFactsTest, PreviewKindAndBoundedText) {
  // Each file holds only the letter x, so b.png counts as an image by its name, not its content.
  EXPECT_EQ(previewKind(write("a.txt", 10)), PreviewKind::text);
  EXPECT_EQ(previewKind(write("b.png", 10)), PreviewKind::image);
  EXPECT_EQ(previewKind(write("c.zzqqxx", 10)), PreviewKind::other);
  // One-byte letters make the limit the same in bytes and characters.
  EXPECT_EQ(previewText(write("big.txt", 100000), 1000).size(), 1000);
}

}  // namespace
}  // namespace tindrel::app
