#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tindrel::controller {

// The folders where the desktop keeps its MIME associations, most important first.
struct MimeAssociationFolders {
  QStringList configFolders;  // $XDG_CONFIG_HOME, then $XDG_CONFIG_DIRS
  QStringList dataFolders;    // $XDG_DATA_HOME, then $XDG_DATA_DIRS
  QStringList desktops;       // $XDG_CURRENT_DESKTOP, lowercased

  static MimeAssociationFolders fromEnvironment();
};

// The desktop file id of the application that opens `mimeType`, following the freedesktop.org
// MIME applications rules: the desktop's and the user's defaults first, then added
// associations, then every installed application that declares the type, minus removed
// associations; an application counts only while its desktop file is installed. Aliases and
// parent types (other than the catch-all application/octet-stream) are tried after the type.
std::optional<QString> defaultApplication(const QString& mimeType,
                                          const MimeAssociationFolders& folders);

// An application by its desktop file id, and where its desktop file is.
struct DesktopApplication {
  QString id;
  QString file;
};

// Whether an application, by the path of its desktop file, can be used.
using ApplicationFilter = std::function<bool(const QString& desktopFile)>;

// As defaultApplication, counting only the applications `usable` accepts (all when it is
// empty): one that cannot start gives way to the next, as the desktop's own launcher does.
std::optional<DesktopApplication> defaultDesktopApplication(const QString& mimeType,
                                                            const MimeAssociationFolders& folders,
                                                            const ApplicationFilter& usable);

}  // namespace tindrel::controller
