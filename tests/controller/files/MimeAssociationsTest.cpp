/*
 * Checks which application is found for a MIME type from the association lists and desktop files
 * of a made-up desktop. A test writes lists with put and desktop files with install, then asks
 * through lookUp, which passes the fixture's folders to defaultApplication. The folders are plain
 * temporary paths, so the associations of the machine running the tests play no part. The last
 * test uses defaultDesktopApplication instead, which also takes a filter and returns the desktop
 * file along with the id.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "controller/files/MimeAssociations.h"
#include "support/TempDir.h"

namespace tindrel::controller {
namespace {

using tindrel::testing::TempDir;

// A fixture desktop: a user config folder, a user data folder and a system data folder.
class MimeAssociationsTest : public ::testing::Test {
 protected:
  // The order of dataFolders matters: data comes before system, so a desktop file in data wins
  // over one with the same id in system. None of the folders exist until put creates them.
  MimeAssociationsTest() {
    folders.configFolders = {qs(dir / "config")};
    folders.dataFolders = {qs(dir / "data"), qs(dir / "system")};
    folders.desktops = {QStringLiteral("gnome")};
  }

  static QString qs(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
  }

  // Creates the parent folders first, so a test can name any path below dir. The byte view points
  // into text, which outlives the call.
  void put(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    tindrel::testing::writeFile(
        file, platform::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // The id may contain a slash, which places the desktop file in a subfolder of applications.
  // Installing alone declares no type; a list written with put has to do that.
  void install(const std::string& id, const std::string& folder = "system") {
    put(dir / folder / "applications" / id,
        "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=true\n");
  }
  std::optional<QString> lookUp(const char* type) {
    return defaultApplication(QString::fromUtf8(type), folders);
  }

  TempDir dir;
  MimeAssociationFolders folders;
};

TEST_F(MimeAssociationsTest, NothingDeclaredMeansNoApplication) {
  // Not one of the folders exists here, so missing lists must lead to an empty answer and not to
  // an error.
  EXPECT_EQ(lookUp("image/png"), std::nullopt);
}

TEST_F(MimeAssociationsTest, AnInstalledApplicationDeclaringTheTypeOpensIt) {
  install("viewer.desktop");
  put(dir / "system/applications/mimeinfo.cache", "[MIME Cache]\nimage/png=viewer.desktop;\n");
  EXPECT_EQ(lookUp("image/png"), QStringLiteral("viewer.desktop"));
  EXPECT_EQ(lookUp("image/jpeg"), std::nullopt);
}

TEST_F(MimeAssociationsTest, TheUsersDefaultWinsOverTheSystemsAndNeedsAnInstalledFile) {
  install("viewer.desktop");
  install("paint.desktop", "data");
  put(dir / "system/applications/mimeinfo.cache", "[MIME Cache]\nimage/png=viewer.desktop;\n");
  // missing.desktop comes first but has no desktop file, so the lookup moves on to paint.desktop
  // in the same list. The cache's viewer.desktop is installed and would fit, yet the user's list
  // is asked before it.
  put(dir / "config/mimeapps.list",
      "# mine\n[Default Applications]\nimage/png=missing.desktop;paint.desktop;\n");
  EXPECT_EQ(lookUp("image/png"), QStringLiteral("paint.desktop"));
}

TEST_F(MimeAssociationsTest, TheDesktopsOwnListComesBeforeTheGeneralOne) {
  install("a.desktop");
  install("b.desktop");
  put(dir / "config/mimeapps.list", "[Default Applications]\ntext/plain=a.desktop\n");
  // The gnome prefix matches the entry in folders.desktops. Both lists lie in the same folder and
  // name an installed application, so only the rank of the files can decide for b.desktop.
  put(dir / "config/gnome-mimeapps.list", "[Default Applications]\ntext/plain=b.desktop\n");
  EXPECT_EQ(lookUp("text/plain"), QStringLiteral("b.desktop"));
}

TEST_F(MimeAssociationsTest, RemovedAssociationsHideAnApplication) {
  install("viewer.desktop");
  put(dir / "system/applications/mimeinfo.cache", "[MIME Cache]\nimage/png=viewer.desktop;\n");
  // The removal stands in the user's list while the association stands in the system's cache, so
  // it has to work across folders.
  put(dir / "config/mimeapps.list", "[Removed Associations]\nimage/png=viewer.desktop;\n");
  EXPECT_EQ(lookUp("image/png"), std::nullopt);
}

TEST_F(MimeAssociationsTest, AddedAssociationsCount) {
  install("reader.desktop", "data");
  // There is no default for the type anywhere, and the list lies in a data folder, not in the
  // config folder; an added association is enough by itself.
  put(dir / "data/applications/mimeapps.list",
      "[Added Associations]\napplication/pdf=reader.desktop;\n");
  EXPECT_EQ(lookUp("application/pdf"), QStringLiteral("reader.desktop"));
}

TEST_F(MimeAssociationsTest, AnApplicationForAParentTypeOpensTheChildButOneForAnyBytesDoesNot) {
  install("editor.desktop");
  install("hexdump.desktop");
  // text/csv is in no list but descends from text/plain, so the editor serves it.
  // application/octet-stream is an ancestor of image/png too, and following it would offer the
  // hexdump application for images.
  put(dir / "system/applications/mimeinfo.cache",
      "[MIME Cache]\ntext/plain=editor.desktop;\napplication/octet-stream=hexdump.desktop;\n");
  EXPECT_EQ(lookUp("text/csv"), QStringLiteral("editor.desktop"));
  EXPECT_EQ(lookUp("image/png"), std::nullopt);
}

TEST_F(MimeAssociationsTest, AnAliasFindsTheApplicationOfItsType) {
  install("writer.desktop");
  // The cache knows the type only as text/rtf while the question uses application/rtf; both names
  // mean the same type.
  put(dir / "system/applications/mimeinfo.cache", "[MIME Cache]\ntext/rtf=writer.desktop;\n");
  EXPECT_EQ(lookUp("application/rtf"), QStringLiteral("writer.desktop"));
}

TEST_F(MimeAssociationsTest, AVendorPrefixedIdMayLiveInASubfolder) {
  install("kde/viewer.desktop");
  // The dash in the id stands for the folder separator: kde-viewer.desktop is found as
  // applications/kde/viewer.desktop. The answer keeps the id as the list wrote it.
  put(dir / "system/applications/mimeinfo.cache", "[MIME Cache]\nimage/png=kde-viewer.desktop;\n");
  EXPECT_EQ(lookUp("image/png"), QStringLiteral("kde-viewer.desktop"));
}

TEST_F(MimeAssociationsTest, MalformedListsAreIgnoredLineByLine) {
  install("viewer.desktop");
  // The zero byte is inside the data, so the string below is built with a length; without one it
  // would end there. Subtracting 1 drops only the terminator the compiler adds.
  const char junk[] = "garbage\n=\n[Default Applications\n\0\xff\n";
  // After the junk a proper section still counts, and the empty items between the semicolons are
  // skipped.
  put(dir / "config/mimeapps.list",
      std::string(junk, sizeof junk - 1) + "[Default Applications]\nimage/png=;;viewer.desktop;\n");
  EXPECT_EQ(lookUp("image/png"), QStringLiteral("viewer.desktop"));
}

// An application that cannot start gives way to the next one, as the desktop's launcher does;
// the one chosen comes with its desktop file, the one in the earlier data folder.
TEST_F(MimeAssociationsTest, AnApplicationThatCannotStartGivesWayToTheNext) {
  install("broken.desktop");
  install("viewer.desktop");
  install("viewer.desktop", "data");
  put(dir / "config/mimeapps.list",
      "[Default Applications]\nimage/png=broken.desktop;\n"
      "[Added Associations]\nimage/png=viewer.desktop;\n");
  QStringList asked;
  // Stands in for the check whether an application can start, and notes the path of each desktop
  // file it is asked about.
  const auto usable = [&](const QString& file) {
    asked << file;
    return !file.endsWith(QLatin1String("broken.desktop"));
  };
  const auto application = defaultDesktopApplication(QStringLiteral("image/png"), folders, usable);
  ASSERT_TRUE(application);
  EXPECT_EQ(application->id, "viewer.desktop");
  EXPECT_EQ(application->file, qs(dir / "data/applications/viewer.desktop"));
  // The search stops at the first file accepted: broken.desktop is refused, the copy of
  // viewer.desktop in data is taken, and the copy in system is never asked about.
  EXPECT_EQ(asked, (QStringList{qs(dir / "system/applications/broken.desktop"),
                                qs(dir / "data/applications/viewer.desktop")}));
  // Without a filter the default stands, as before.
  EXPECT_EQ(lookUp("image/png"), QStringLiteral("broken.desktop"));
  // When the filter refuses everything the result is empty; there is no falling back to the
  // default.
  EXPECT_FALSE(defaultDesktopApplication(QStringLiteral("image/png"), folders,
                                         [](const QString&) { return false; }));
}

}  // namespace
}  // namespace tindrel::controller
