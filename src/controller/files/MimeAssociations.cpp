/*
 * Finds the application that opens a MIME type by reading the desktop's association lists and the
 * caches of installed applications. defaultDesktopApplication() parses these files once, widens
 * the type to its aliases and ancestors, and runs lookUp() for one candidate after another until
 * an installed, usable application turns up. The order of the folders in MimeAssociationFolders is
 * the order of precedence throughout. Nothing is kept between calls, so a changed list takes
 * effect on the next one.
 */
#include "controller/files/MimeAssociations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>
#include <QSet>

namespace tindrel::controller {
namespace {

constexpr qint64 kMaxListBytes = 4 * 1024 * 1024;

// One parsed list file: group → key → desktop ids.
using Groups = QHash<QString, QHash<QString, QStringList>>;

// A file that cannot be opened gives empty groups, which the lookups treat like a list that says
// nothing. Lines before the first group header are dropped.
Groups readList(const QString& path) {
  Groups groups;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return groups;
  // A list written by someone else may be anything; a cap keeps a huge one from being read.
  const QByteArray bytes = file.read(kMaxListBytes);
  QString group;
  for (const QByteArray& rawLine : bytes.split('\n')) {
    const QString line = QString::fromUtf8(rawLine).trimmed();
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    if (line.startsWith(u'[') && line.endsWith(u']')) {
      group = line.mid(1, line.size() - 2);
      continue;
    }
    const qsizetype equals = line.indexOf(u'=');
    if (equals <= 0 || group.isEmpty()) continue;
    const QString key = line.left(equals).trimmed();
    QStringList ids = line.mid(equals + 1).split(u';', Qt::SkipEmptyParts);
    for (QString& id : ids) id = id.trimmed();
    ids.removeAll(QString());
    // Appends instead of replacing, so a key repeated within a group keeps the ids of its earlier
    // lines in front.
    groups[group][key] += ids;
  }
  return groups;
}

// The result runs from highest to lowest precedence: config folders before data folders, and
// within a folder the desktop-specific lists before the plain one. With the desktop "gnome",
// gnome-mimeapps.list comes before mimeapps.list.
QStringList listFiles(const MimeAssociationFolders& folders) {
  QStringList files;
  const auto addFrom = [&](const QString& folder) {
    for (const QString& desktop : folders.desktops) {
      files.append(QDir(folder).filePath(desktop + QStringLiteral("-mimeapps.list")));
    }
    files.append(QDir(folder).filePath(QStringLiteral("mimeapps.list")));
  };
  for (const QString& folder : folders.configFolders) addFrom(folder);
  for (const QString& folder : folders.dataFolders) {
    addFrom(QDir(folder).filePath(QStringLiteral("applications")));
  }
  return files;
}

// The installed desktop file of an application, the first in the data folders' order.
std::optional<QString> installedFile(const QString& desktopId,
                                     const MimeAssociationFolders& folders) {
  // "vendor-app.desktop" may also live as "vendor/app.desktop".
  QString nested = desktopId;
  const qsizetype dash = nested.indexOf(u'-');
  // Only the first dash becomes a folder separator: kde-org-app.desktop is also looked for as
  // kde/org-app.desktop, but not as kde/org/app.desktop.
  if (dash > 0) nested[dash] = u'/';
  for (const QString& folder : folders.dataFolders) {
    const QDir applications(QDir(folder).filePath(QStringLiteral("applications")));
    if (QFileInfo(applications.filePath(desktopId)).isFile()) {
      return applications.filePath(desktopId);
    }
    if (dash > 0 && QFileInfo(applications.filePath(nested)).isFile()) {
      return applications.filePath(nested);
    }
  }
  return std::nullopt;
}

// Makes three passes for one type: defaults, added associations, then caches. An id that is not
// installed or not usable is skipped and the search goes on, so a stale default does not end it.
std::optional<DesktopApplication> lookUp(const QString& type, const QList<Groups>& lists,
                                         const QList<Groups>& caches,
                                         const MimeAssociationFolders& folders,
                                         const ApplicationFilter& usable) {
  // Installed and usable: the application itself, else none.
  const auto found = [&](const QString& id) -> std::optional<DesktopApplication> {
    const std::optional<QString> file = installedFile(id, folders);
    if (!file || (usable && !usable(*file))) return std::nullopt;
    return DesktopApplication{id, *file};
  };
  QSet<QString> removed;
  for (const Groups& list : lists) {
    for (const QString& id : list.value(QStringLiteral("Default Applications")).value(type)) {
      if (removed.contains(id)) continue;
      if (auto application = found(id)) return application;
    }
    // Removals are recorded after the list's own defaults are tried, so they bind only the lists
    // of lower precedence. An id that one list names both as default and as removed can still be
    // chosen from that list.
    for (const QString& id : list.value(QStringLiteral("Removed Associations")).value(type)) {
      removed.insert(id);
    }
  }
  // The second pass gathers the removals again from the top. Keeping the full set would let a
  // removal in a low list cancel an association added in a higher one.
  removed.clear();
  for (const Groups& list : lists) {
    for (const QString& id : list.value(QStringLiteral("Added Associations")).value(type)) {
      if (removed.contains(id)) continue;
      if (auto application = found(id)) return application;
    }
    for (const QString& id : list.value(QStringLiteral("Removed Associations")).value(type)) {
      removed.insert(id);
    }
  }
  // By now the set holds the removals of all lists, so a removal in any of them hides the
  // application here.
  for (const Groups& cache : caches) {
    for (const QString& id : cache.value(QStringLiteral("MIME Cache")).value(type)) {
      if (removed.contains(id)) continue;
      if (auto application = found(id)) return application;
    }
  }
  return std::nullopt;
}

// Relative folders are dropped, and the fallback applies when no absolute one is left, which
// covers an unset or empty variable too.
QStringList splitFolders(const QByteArray& value, const QStringList& fallback) {
  QStringList folders;
  for (const QString& folder : QString::fromLocal8Bit(value).split(u':', Qt::SkipEmptyParts)) {
    if (QDir::isAbsolutePath(folder)) folders.append(folder);
  }
  return folders.isEmpty() ? fallback : folders;
}

QString homeFolder(const char* variable, const QString& fallbackBelowHome) {
  const QString value = QString::fromLocal8Bit(qgetenv(variable));
  // An unset variable reads as an empty string, which is not an absolute path, so it also leads to
  // the fallback.
  if (QDir::isAbsolutePath(value)) return value;
  return QDir::home().filePath(fallbackBelowHome);
}

}  // namespace

MimeAssociationFolders MimeAssociationFolders::fromEnvironment() {
  MimeAssociationFolders folders;
  folders.configFolders.append(homeFolder("XDG_CONFIG_HOME", QStringLiteral(".config")));
  folders.configFolders += splitFolders(qgetenv("XDG_CONFIG_DIRS"), {QStringLiteral("/etc/xdg")});
  folders.dataFolders.append(homeFolder("XDG_DATA_HOME", QStringLiteral(".local/share")));
  folders.dataFolders += splitFolders(
      qgetenv("XDG_DATA_DIRS"), {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")});
  for (const QString& desktop :
       QString::fromLocal8Bit(qgetenv("XDG_CURRENT_DESKTOP")).split(u':', Qt::SkipEmptyParts)) {
    folders.desktops.append(desktop.toLower());
  }
  return folders;
}

std::optional<QString> defaultApplication(const QString& mimeType,
                                          const MimeAssociationFolders& folders) {
  const std::optional<DesktopApplication> application =
      defaultDesktopApplication(mimeType, folders, {});
  if (!application) return std::nullopt;
  return application->id;
}

std::optional<DesktopApplication> defaultDesktopApplication(const QString& mimeType,
                                                            const MimeAssociationFolders& folders,
                                                            const ApplicationFilter& usable) {
  QList<Groups> lists;
  for (const QString& path : listFiles(folders)) lists.append(readList(path));
  QList<Groups> caches;
  for (const QString& folder : folders.dataFolders) {
    caches.append(readList(QDir(folder).filePath(QStringLiteral("applications/mimeinfo.cache"))));
  }

  // The name as given stays first, so a type the MIME database does not know is still looked up in
  // the lists.
  QStringList types{mimeType};
  const QMimeDatabase database;
  const QMimeType type = database.mimeTypeForName(mimeType);
  if (type.isValid()) {
    types.append(type.name());
    types += type.aliases();
    for (const QString& ancestor : type.allAncestors()) {
      // Every type derives from octet-stream; an application for "any bytes" opens nothing
      // in particular.
      if (ancestor != QLatin1String("application/octet-stream")) types.append(ancestor);
    }
  }
  // Keeps the first occurrence, so the order from specific to general survives; the given name and
  // type.name() are usually the same.
  types.removeDuplicates();
  // The type outweighs the kind of association: an application found only in a cache for the exact
  // type wins over the user's default for a parent type.
  for (const QString& candidate : std::as_const(types)) {
    if (auto application = lookUp(candidate, lists, caches, folders, usable)) return application;
  }
  return std::nullopt;
}

}  // namespace tindrel::controller
