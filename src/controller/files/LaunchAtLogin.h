#pragma once

#include <QString>
#include <optional>

namespace tindrel::controller {

// Start at sign-in as an XDG autostart entry, "<autostart folder>/<app id>.desktop". The entry
// is ours when it carries our marker key; an entry the user hid (Hidden=true) or switched off
// counts as off.
class LaunchAtLogin {
 public:
  static constexpr char kEnableFailedText[] = "Tindrel could not be set to start at sign-in.";
  static constexpr char kDisableFailedText[] =
      "Tindrel could not be removed from the applications that start at sign-in.";

  // $XDG_CONFIG_HOME/autostart (default ~/.config/autostart).
  static QString defaultAutostartFolder();

  // `executable` is what the entry starts: the running executable's path in the application.
  LaunchAtLogin(QString autostartFolder, QString appId, QString executable);
  // For the running application, in the default folder.
  static LaunchAtLogin forThisApplication(const QString& appId);

  QString entryPath() const;
  bool isEnabled() const;
  // Writes (atomically) or removes the entry; the error's user text on failure.
  std::optional<QString> setEnabled(bool enabled);

  // The entry's text for `executable`, its path quoted as the Exec key requires.
  static QString entryText(const QString& executable);
  // The Exec key's value for a program path: quoted, and escaped at both levels (argument and
  // string) of the desktop entry format.
  static QString execValue(const QString& executable);

 private:
  QString folder_;
  QString appId_;
  QString executable_;
};

}  // namespace tindrel::controller
