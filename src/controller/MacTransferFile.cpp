/*
 * Builds the rows a file list shows from URLs or paths, reading file metadata but no content. A
 * path is first made into a local-file URL, so both ways in share fromUrl and give equal rows for
 * equal URLs. A size is set only for a local URL that names an existing file; otherwise it stays
 * unset and the detail line is the kind alone.
 */
#include "controller/MacTransferFile.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>

#include "account/allowance/ByteCountText.h"

namespace tindrel::controller {

namespace {

QString kindOf(const QString& name) {
  static const QString kUnknown = QStringLiteral("File");
  // By the name alone: the file may be gone, and a row must not wait for a read of its content.
  const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  // An unknown extension yields the default type, application/octet-stream, which still counts as
  // valid, so both tests are needed for such a row to read "File".
  if (!type.isValid() || type.isDefault()) return kUnknown;
  const QString comment = type.comment();
  return comment.isEmpty() ? kUnknown : comment;
}

}  // namespace

QUrl fileUrl(const std::filesystem::path& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

MacTransferFile MacTransferFile::fromUrl(const QUrl& url) {
  MacTransferFile file;
  file.url = url;
  file.name = url.fileName();
  if (url.isLocalFile()) {
    const QFileInfo info(url.toLocalFile());
    if (info.isFile()) file.size = account::byteCountText(info.size());
  }
  file.kind = kindOf(file.name);
  return file;
}

MacTransferFile MacTransferFile::fromPath(const std::filesystem::path& path) {
  return fromUrl(fileUrl(path));
}

QList<MacTransferFile> describeFiles(const std::vector<std::filesystem::path>& paths) {
  QList<MacTransferFile> files;
  files.reserve(static_cast<qsizetype>(paths.size()));
  for (const auto& path : paths) files.push_back(MacTransferFile::fromPath(path));
  return files;
}

QString MacTransferFile::detail() const {
  if (!size) return kind;
  return kind + QStringLiteral(" \u00B7 ") + *size;
}

}  // namespace tindrel::controller
