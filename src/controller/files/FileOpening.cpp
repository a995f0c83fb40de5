/*
 * Decides how a file is opened and words the notices for files that cannot be shown. The type
 * comes from the file's extension; openRoute combines it with the list of common types and the
 * caller's test for an application. The functions keep no state of their own, so each call looks
 * at the files afresh.
 */
#include "controller/files/FileOpening.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>

#include "controller/files/FileSelection.h"
#include "controller/files/ShownText.h"

namespace tindrel::controller {

// Only the name is matched and the content is not read: "a.pdf" gives application/pdf, while a
// name without an extension gives nothing.
std::optional<QString> mimeTypeFromExtension(const QUrl& file) {
  const QMimeDatabase database;
  const QMimeType type = database.mimeTypeForFile(file.path(), QMimeDatabase::MatchExtension);
  // Without a matching extension the database answers with its default type, which names
  // nothing about the file.
  if (!type.isValid() || type.isDefault()) return std::nullopt;
  return type.name();
}

bool opensInDefaultApplication(const QString& mimeType) {
  const QMimeDatabase database;
  const QMimeType type = database.mimeTypeForName(mimeType);
  // The lookup turns an alias into the type's main name, which the comparisons below need. A name
  // the database does not know is used as given, so an unknown "image/..." type still passes the
  // prefix test.
  const QString name = type.isValid() ? type.name() : mimeType;
  if (name.startsWith(QLatin1String("image/")) || name.startsWith(QLatin1String("video/")) ||
      name.startsWith(QLatin1String("audio/"))) {
    return true;
  }
  // Types derived from PDF count as well; inherits() is asked only of a valid type.
  if (name == QLatin1String("application/pdf") ||
      (type.isValid() && type.inherits("application/pdf"))) {
    return true;
  }
  // Plain text itself, not every type derived from it: source code and scripts go to the
  // preview, as any other uncommon type.
  static const QStringList exact = {
      QStringLiteral("text/plain"),
      QStringLiteral("application/rtf"),
      QStringLiteral("text/rtf"),
      QStringLiteral("text/csv"),
  };
  return exact.contains(name);
}

// The caller's test comes last, so it runs only for an existing file of a common type. Each doubt
// about the type or the application leads to the preview.
OpenRoute openRoute(const QUrl& file,
                    const std::function<bool(const QString&)>& hasDefaultApplication) {
  if (!isRegularFile(file)) return OpenRoute::fileGone;
  const std::optional<QString> type = mimeTypeFromExtension(file);
  if (!type || !opensInDefaultApplication(*type)) return OpenRoute::preview;
  if (!hasDefaultApplication(*type)) return OpenRoute::preview;
  return OpenRoute::defaultApplication;
}

// Keeps the order and any duplicates; the list may come back empty, which revealNotice turns into
// the notice.
QList<QUrl> revealableFiles(const QList<QUrl>& files) {
  QList<QUrl> kept;
  for (const QUrl& file : files) {
    if (isRegularFile(file)) kept.append(file);
  }
  return kept;
}

std::optional<FileNotice> revealNotice(const QList<QUrl>& revealable) {
  if (!revealable.isEmpty()) return std::nullopt;
  return FileNotice{QString::fromUtf8(kFilesGoneText), true};
}

// The folders are added only for the other kind of notice. Files /a/x, /a/y and /b/z add
// kFilesAreInText, then “/a”, “/b” and a full stop.
FileNotice noFileManagerNotice(const QList<QUrl>& shown, RevealFailureNotice kind) {
  QString text = QString::fromUtf8(kNoFileManagerText);
  if (kind == RevealFailureNotice::saysNoFileManager) return FileNotice{text, true};
  QStringList folders;
  for (const QUrl& file : shown) {
    // A folder's name is anyone's choice, line breaks and reordering marks included.
    const QString folder =
        QStringLiteral("\u201C%1\u201D")
            .arg(shownText(QDir::toNativeSeparators(QFileInfo(file.toLocalFile()).absolutePath())));
    // Compares the quoted text as shown, so two folders that would read the same are listed once.
    if (!folders.contains(folder)) folders.append(folder);
  }
  if (!folders.isEmpty()) {
    text += QString::fromUtf8(kFilesAreInText) + folders.join(QStringLiteral(", ")) +
            QLatin1Char('.');
  }
  return FileNotice{text, true};
}

}  // namespace tindrel::controller
