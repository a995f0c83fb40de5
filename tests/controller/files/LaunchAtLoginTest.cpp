/*
 * Drives the autostart switch against a temporary config folder and checks the desktop entry it
 * leaves there. A test builds a LaunchAtLogin from a folder, an application id and an executable
 * path, calls setEnabled, then looks at the file, at isEnabled and at the returned value, which is
 * nullopt on success and an error text on failure. The external desktop-file-validate tool judges
 * whether the written entries are well formed, so the tests that use it need it installed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <filesystem>

#include "controller/files/LaunchAtLogin.h"
#include "support/TempDir.h"

namespace tindrel::controller {
namespace {

using tindrel::testing::TempDir;
using tindrel::testing::writeFile;

QString qs(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// desktop-file-validate's verdict and its complaints (empty when the entry is valid).
std::pair<bool, QString> validate(const QString& entry) {
  // A missing tool counts as invalid, so the calling test fails with this message instead of
  // passing without a check.
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
  if (tool.isEmpty()) return {false, QStringLiteral("desktop-file-validate is not installed")};
  QProcess process;
  // Merging the channels lets the single readAll below pick up complaints from standard output and
  // standard error alike.
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(tool, {entry});
  if (!process.waitForFinished(30'000)) return {false, QStringLiteral("did not finish")};
  const QString output = QString::fromUtf8(process.readAll());
  // The exit code means something only after a normal exit, so that is tested first. Output
  // containing the word error fails the entry even when the exit code is 0.
  return {process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
              !output.contains(QStringLiteral("error")),
          output};
}

class LaunchAtLoginTest : public ::testing::Test {
 protected:
  // dir must stay declared before autostart, whose initializer uses it; members are initialized in
  // the order of declaration. The autostart folder itself is not created here.
  TempDir dir;
  std::filesystem::path autostart = dir / "config" / "autostart";
};

TEST_F(LaunchAtLoginTest, EnablingWritesAValidEntryAndDisablingRemovesIt) {
  LaunchAtLogin login(qs(autostart), QStringLiteral("com.harrowmead.Tindrel"),
                      QStringLiteral("/opt/tindrel/bin/tindrel"));
  // The config folder does not exist yet, so a missing folder has to read as switched off, and the
  // enabling below has to create the folders on its way.
  EXPECT_FALSE(login.isEnabled());
  EXPECT_EQ(login.entryPath(), qs(autostart / "com.harrowmead.Tindrel.desktop"));

  EXPECT_EQ(login.setEnabled(true), std::nullopt);
  EXPECT_TRUE(login.isEnabled());
  const auto [valid, complaints] = validate(login.entryPath());
  EXPECT_TRUE(valid) << complaints.toStdString();
  QFile entry(login.entryPath());
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(entry.readAll());
  // The line breaks on both sides make each check match a whole line, so a longer value or a key
  // with a prefix does not pass.
  EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"/opt/tindrel/bin/tindrel\"\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("\nType=Application\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("\nName=Tindrel\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("\nX-GNOME-Autostart-enabled=true\n")));

  // Enabling twice rewrites the same entry.
  EXPECT_EQ(login.setEnabled(true), std::nullopt);
  EXPECT_EQ(login.setEnabled(false), std::nullopt);
  EXPECT_FALSE(login.isEnabled());
  EXPECT_FALSE(std::filesystem::exists(autostart / "com.harrowmead.Tindrel.desktop"));
  // Disabling what is already off is no failure.
  EXPECT_EQ(login.setEnabled(false), std::nullopt);
}

TEST_F(LaunchAtLoginTest, AnExecutablePathWithSpecialCharactersStaysValid) {
  const QString paths[] = {
      QStringLiteral("/home/me/My Apps/tindrel"),
      QStringLiteral("/home/me/100%/tin$drel"),
      QStringLiteral("/home/me/a\"quote`tick\\back/tindrel"),
  };
  // The counter gives each path its own entry, app0 to app2, so that a verdict never concerns a
  // file left by an earlier path.
  int index = 0;
  for (const QString& path : paths) {
    LaunchAtLogin login(qs(autostart), QStringLiteral("app%1").arg(index++), path);
    ASSERT_EQ(login.setEnabled(true), std::nullopt);
    const auto [valid, complaints] = validate(login.entryPath());
    EXPECT_TRUE(valid) << path.toStdString() << ": " << complaints.toStdString();
  }
  // A percent sign starts a field code in an Exec line, so a literal one is doubled: 100% becomes
  // 100%%.
  EXPECT_EQ(LaunchAtLogin::execValue(QStringLiteral("/a b/100%")),
            QStringLiteral("\"/a b/100%%\""));
  // Escaping happens twice, once for the quoted argument and once for the string value of the key.
  // In the file, $ and the inner quote therefore each have two backslashes in front.
  EXPECT_EQ(LaunchAtLogin::execValue(QStringLiteral("/a$\"b")),
            QStringLiteral("\"/a\\\\$\\\\\"b\""));
  // One backslash in the path becomes two by the quoting and four by the string rule; the C++
  // literal doubles them again to eight.
  EXPECT_EQ(LaunchAtLogin::execValue(QStringLiteral("/a\\b")), QStringLiteral("\"/a\\\\\\\\b\""));
}

TEST_F(LaunchAtLoginTest, OnlyOurOwnSwitchedOnEntryCountsAsEnabled) {
  std::filesystem::create_directories(autostart);
  LaunchAtLogin login(qs(autostart), QStringLiteral("tindrel"), QStringLiteral("/usr/bin/tindrel"));
  const auto put = [&](const std::string& text) {
    writeFile(autostart / "tindrel.desktop",
              platform::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
  // An entry under the right file name that starts another program does not count, so the Exec
  // value matters as well as the file's presence.
  put("[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/other\n");
  EXPECT_FALSE(login.isEnabled());
  put(LaunchAtLogin::entryText(QStringLiteral("/usr/bin/tindrel")).toStdString() + "Hidden=true\n");
  EXPECT_FALSE(login.isEnabled());
  // The user switched it off in the desktop's settings.
  std::string off = LaunchAtLogin::entryText(QStringLiteral("/usr/bin/tindrel")).toStdString();
  // 30 is the length of the text searched for, so the replacement covers exactly that key and
  // value. If entryText stopped writing the line, find would return npos and replace would throw.
  off.replace(off.find("X-GNOME-Autostart-enabled=true"), 30, "X-GNOME-Autostart-enabled=false");
  put(off);
  EXPECT_FALSE(login.isEnabled());
}

TEST_F(LaunchAtLoginTest, AnUnwritableFolderGivesTheErrorText) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  LaunchAtLogin login(qs(autostart), QStringLiteral("tindrel"), QStringLiteral("/usr/bin/tindrel"));
  // The entry has to be in place before the folder is locked, or disabling would have nothing to
  // remove and would succeed.
  ASSERT_EQ(login.setEnabled(true), std::nullopt);
  // Without the write right no name in the folder can be added or removed, while read and execute
  // still let isEnabled find and read the entry.
  std::filesystem::permissions(
      autostart, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_EQ(login.setEnabled(false), QString::fromUtf8(LaunchAtLogin::kDisableFailedText));
  EXPECT_TRUE(login.isEnabled());
  EXPECT_EQ(login.setEnabled(true), QString::fromUtf8(LaunchAtLogin::kEnableFailedText));
  // Gives the write right back, since the entry cannot be deleted from the folder without it.
  std::filesystem::permissions(autostart, std::filesystem::perms::owner_all);
}

TEST_F(LaunchAtLoginTest, AFolderPathThatIsAFileGivesTheErrorText) {
  // Works for root too: nobody can create a folder below a regular file.
  writeFile(dir / "config", {});
  LaunchAtLogin login(qs(autostart), QStringLiteral("tindrel"), QStringLiteral("/usr/bin/tindrel"));
  EXPECT_EQ(login.setEnabled(true), QString::fromUtf8(LaunchAtLogin::kEnableFailedText));
  EXPECT_FALSE(login.isEnabled());
}

TEST_F(LaunchAtLoginTest, AnEntryThatCannotBeRemovedGivesTheErrorText) {
  // A folder with content where the entry belongs: no one, root included, removes it as a file.
  std::filesystem::create_directories(autostart / "tindrel.desktop");
  writeFile(autostart / "tindrel.desktop" / "inside", {});
  LaunchAtLogin login(qs(autostart), QStringLiteral("tindrel"), QStringLiteral("/usr/bin/tindrel"));
  // Something exists at the entry's path, but a folder there must not read as switched on.
  EXPECT_FALSE(login.isEnabled());
  EXPECT_EQ(login.setEnabled(false), QString::fromUtf8(LaunchAtLogin::kDisableFailedText));
  EXPECT_EQ(login.setEnabled(true), QString::fromUtf8(LaunchAtLogin::kEnableFailedText));
}

}  // namespace
}  // namespace tindrel::controller
