/*
 * Turns start at sign-in on and off by writing or removing one desktop entry, and reads the state
 * back from that same file. No state is cached: isEnabled() parses the file on each call, so edits
 * made by the user or the desktop show at once. The text written when enabling comes from
 * entryText(), which carries the marker isEnabled() looks for and takes its escaped program path
 * from execValue().
 */
#include "controller/files/LaunchAtLogin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <utility>

#include "platform/Log.h"

namespace tindrel::controller {
namespace {

constexpr char kMarkerKey[] = "X-Tindrel-Autostart";
// Nobody writes an autostart entry this large; a cap keeps a strange file from being read whole.
constexpr qint64 kMaxEntryBytes = 64 * 1024;

void logFailure(const char* what, const QString& reason) {
  platform::log(platform::LogCategory::controller, platform::LogLevel::warning,
                std::string(what) + ": " + reason.toStdString());
}

}  // namespace

QString LaunchAtLogin::defaultAutostartFolder() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
      .filePath(QStringLiteral("autostart"));
}

LaunchAtLogin::LaunchAtLogin(QString autostartFolder, QString appId, QString executable)
    : folder_(std::move(autostartFolder)),
      appId_(std::move(appId)),
      executable_(std::move(executable)) {}

LaunchAtLogin LaunchAtLogin::forThisApplication(const QString& appId) {
  return LaunchAtLogin(defaultAutostartFolder(), appId, QCoreApplication::applicationFilePath());
}

QString LaunchAtLogin::entryPath() const {
  return QDir(folder_).filePath(appId_ + QStringLiteral(".desktop"));
}

// A missing or unreadable entry counts as off. The marker must be present, and a single switch-off
// key wins wherever it stands in the group.
bool LaunchAtLogin::isEnabled() const {
  QFile file(entryPath());
  if (!file.open(QIODevice::ReadOnly)) return false;
  bool inEntry = false;
  bool ours = false;
  bool switchedOff = false;
  for (const QByteArray& rawLine : file.read(kMaxEntryBytes).split('\n')) {
    const QByteArray line = rawLine.trimmed();
    if (line.startsWith('[')) {
      // Keys count only inside this group, so a Hidden=true under an action group further down
      // does not switch the entry off.
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry) continue;
    const qsizetype equals = line.indexOf('=');
    if (equals <= 0) continue;
    const QByteArray key = line.left(equals).trimmed();
    const QByteArray value = line.mid(equals + 1).trimmed();
    if (key == kMarkerKey && value == "true") ours = true;
    if (key == "Hidden" && value == "true") switchedOff = true;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") switchedOff = true;
  }
  return ours && !switchedOff;
}

std::optional<QString> LaunchAtLogin::setEnabled(bool enabled) {
  if (!enabled) {
    QFile entry(entryPath());
    // An entry that is already absent is a success, so disabling twice reports no error.
    if (!entry.exists() || entry.remove()) return std::nullopt;
    logFailure("Removing the autostart entry failed", entry.errorString());
    return QString::fromUtf8(kDisableFailedText);
  }
  if (!QDir().mkpath(folder_)) {
    logFailure("Creating the autostart folder failed", folder_);
    return QString::fromUtf8(kEnableFailedText);
  }
  // QSaveFile writes beside the entry and renames over it, so a crash never leaves half of one.
  QSaveFile file(entryPath());
  if (!file.open(QIODevice::WriteOnly)) {
    logFailure("Writing the autostart entry failed", file.errorString());
    return QString::fromUtf8(kEnableFailedText);
  }
  file.write(entryText(executable_).toUtf8());
  // The result of write() needs no check of its own: QSaveFile remembers a write error, and
  // commit() then returns false and leaves the old entry as it was.
  if (!file.commit()) {
    logFailure("Writing the autostart entry failed", file.errorString());
    return QString::fromUtf8(kEnableFailedText);
  }
  return std::nullopt;
}

// The order matters: argument escapes first, then the quotes, then the string level over all of
// it. For /opt/a$b the argument is /opt/a\$b and the value "/opt/a\\$b"; a single backslash in the
// path ends up as four.
QString LaunchAtLogin::execValue(const QString& executable) {
  // Argument level: inside double quotes, ", `, $ and \ take a backslash.
  QString argument;
  for (const QChar c : executable) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') argument += u'\\';
    argument += c;
  }
  // A literal percent sign is doubled, or it would read as a field code.
  argument.replace(u'%', QStringLiteral("%%"));
  const QString quoted = u'"' + argument + u'"';
  // String level: the whole value escapes backslashes and control characters once more.
  QString value;
  for (const QChar c : quoted) {
    if (c == u'\\') {
      value += QStringLiteral("\\\\");
    } else if (c == u'\n') {
      value += QStringLiteral("\\n");
    } else if (c == u'\t') {
      value += QStringLiteral("\\t");
    } else if (c == u'\r') {
      value += QStringLiteral("\\r");
    } else {
      value += c;
    }
  }
  return value;
}

QString LaunchAtLogin::entryText(const QString& executable) {
  // Both values go into one arg() call, which fills the placeholders in a single pass. With
  // chained calls, a path containing %2 would have that part replaced by the marker key.
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Tindrel\n"
             "Comment=Send files between this computer and your other devices\n"
             "Exec=%1\n"
             "Terminal=false\n"
             "X-GNOME-Autostart-enabled=true\n"
             "%2=true\n")
      .arg(execValue(executable), QString::fromLatin1(kMarkerKey));
}

}  // namespace tindrel::controller
