/*
 * Pins how chosen files are put in order and which of them count as files or may be opened. The
 * ordering tests pass URL lists through selectionOrder and compare what comes back. The file tests
 * build real entries in a temporary folder, because the answer depends on what is on disk. The
 * type tests work from type names and extensions, so their paths need not exist.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "controller/files/FileOpening.h"
#include "controller/files/FileSelection.h"
#include "support/TempDir.h"

namespace tindrel::controller {
namespace {

using tindrel::testing::TempDir;
using tindrel::testing::writeFile;

QUrl at(const std::string& name) {
  return QUrl::fromLocalFile(QString::fromStdString("/f/" + name));
}

QStringList names(const QList<QUrl>& urls) {
  QStringList out;
  for (const QUrl& url : urls) out.append(url.fileName());
  return out;
}

TEST(SelectionOrderTest, SortsNamesByNumberValueWithoutCase) {
  struct Case {
    QStringList given;
    QStringList expected;
  };
  // Digits compare as whole numbers: file10 follows File2 because 10 is more than 2, although the
  // character 1 sorts before 2. Case is ignored, so A.txt and a2.txt stay together ahead of b.txt.
  const Case cases[] = {
      {{"file10", "File2", "file1"}, {"file1", "File2", "file10"}},
      {{"b.txt", "A.txt", "a2.txt", "a10.txt"}, {"A.txt", "a2.txt", "a10.txt", "b.txt"}},
      {{"img 9.png", "img 10.png", "img 100.png"}, {"img 9.png", "img 10.png", "img 100.png"}},
  };
  for (const Case& c : cases) {
    QList<QUrl> urls;
    for (const QString& name : c.given) urls.append(at(name.toStdString()));
    EXPECT_EQ(names(selectionOrder(urls, QLocale(QLocale::English))), c.expected)
        << c.given.join(',').toStdString();
  }
}

// Regression: the C locale collates by code point and ignored numeric mode (file10 before file2).
TEST(SelectionOrderTest, OrdersNumbersByValueUnderTheCLocale) {
  EXPECT_EQ(names(selectionOrder({at("file10"), at("file2")}, QLocale::c())),
            (QStringList{"file2", "file10"}));
}

TEST(SelectionOrderTest, KeepsEachUrlOnceAndSameNamesInTheirOrder) {
  const QUrl first = QUrl::fromLocalFile("/one/a.txt");
  const QUrl second = QUrl::fromLocalFile("/two/a.txt");
  // The four entries hold two URLs twice. Both are named a.txt, so the name decides nothing and
  // the first appearance does: second, then first. Sorting by the whole path would put /one ahead
  // of /two and fail here.
  EXPECT_EQ(selectionOrder({second, first, second, first}), (QList<QUrl>{second, first}));
}

TEST(IsRegularFileTest, OnlyExistingRegularLocalFilesCount) {
  TempDir dir;
  writeFile(dir / "file", {});
  std::filesystem::create_directory(dir / "folder");
  // Links are judged by their target: link counts because it leads to a regular file, while
  // folder-link and dangling do not. Creating a link does not require its target to exist.
  std::filesystem::create_symlink(dir / "file", dir / "link");
  std::filesystem::create_symlink(dir / "nothing", dir / "dangling");
  std::filesystem::create_symlink(dir / "folder", dir / "folder-link");
  const auto url = [&](const std::string& name) {
    return QUrl::fromLocalFile(QString::fromStdString((dir / name).string()));
  };
  EXPECT_TRUE(isRegularFile(url("file")));
  EXPECT_TRUE(isRegularFile(url("link")));
  EXPECT_FALSE(isRegularFile(url("folder")));
  EXPECT_FALSE(isRegularFile(url("folder-link")));
  EXPECT_FALSE(isRegularFile(url("dangling")));
  EXPECT_FALSE(isRegularFile(url("missing")));
  // This path exists but is a device, so existence alone must not be enough.
  EXPECT_FALSE(isRegularFile(QUrl::fromLocalFile("/dev/null")));
  EXPECT_FALSE(isRegularFile(QUrl(QStringLiteral("https://example.invalid/file"))));
  EXPECT_FALSE(isRegularFile(QUrl()));
}

TEST(OpenTypeTest, CommonTypesOpenInTheirApplication) {
  // The text types are split on purpose: text/plain and text/csv pass while text/html and
  // text/x-python do not, so a check on the text/ prefix would fail. RTF is listed under both of
  // its names.
  const std::pair<const char*, bool> cases[] = {
      {"text/plain", true},
      {"image/png", true},
      {"image/svg+xml", true},
      {"video/mp4", true},
      {"audio/flac", true},
      {"application/pdf", true},
      {"application/rtf", true},
      {"text/rtf", true},
      {"text/csv", true},
      {"application/zip", false},
      {"text/x-python", false},
      {"text/html", false},
      {"application/octet-stream", false},
  };
  for (const auto& [type, expected] : cases) {
    EXPECT_EQ(opensInDefaultApplication(QString::fromUtf8(type)), expected) << type;
  }
}

TEST(OpenTypeTest, TheTypeComesFromTheExtensionAlone) {
  // None of these files exist, so the content cannot help. Upper case in the extension does not
  // matter, and a missing or unknown extension gives nullopt instead of a general type.
  EXPECT_EQ(mimeTypeFromExtension(QUrl::fromLocalFile("/x/a.PNG")), QStringLiteral("image/png"));
  EXPECT_EQ(mimeTypeFromExtension(QUrl::fromLocalFile("/x/notes")), std::nullopt);
  EXPECT_EQ(mimeTypeFromExtension(QUrl::fromLocalFile("/x/a.unknownext")), std::nullopt);
}

}  // namespace
}  // namespace tindrel::controller
