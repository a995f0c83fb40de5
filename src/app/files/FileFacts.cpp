/*
 * Gathers what can be shown of a file from its name and metadata, and picks a preview form by the
 * type its extension gives. Only the text preview reads content.
 */
#include "app/files/FileFacts.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QStringDecoder>

#include "account/allowance/ByteCountText.h"

namespace tindrel::app {

QString FileFacts::detail() const { return size ? kind + QStringLiteral(" · ") + *size : kind; }

FileFacts fileFacts(const QString& path) {
  const QFileInfo info(path);
  FileFacts facts;
  facts.path = path;
  facts.name = info.fileName();
  // Matching by extension alone leaves the file unopened, so a missing file still gets a kind.
  const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
  facts.kind =
      type.isDefault() || type.comment().isEmpty() ? QStringLiteral("File") : type.comment();
  if (info.isFile()) {
    facts.size = account::byteCountText(info.size());
  }
  return facts;
}

PreviewKind previewKind(const QString& path) {
  const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
  // An image type Qt has no reader for falls through, and may still preview as text if it inherits
  // plain text.
  if (type.name().startsWith(QLatin1String("image/")) &&
      QImageReader::supportedMimeTypes().contains(type.name().toLatin1())) {
    return PreviewKind::image;
  }
  if (type.inherits(QStringLiteral("text/plain"))) {
    return PreviewKind::text;
  }
  return PreviewKind::other;
}

QString previewText(const QString& path, qint64 limit) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return {};
  }
  const QByteArray bytes = file.read(limit);
  // The limit can split a character: 4 bytes of "abcé" (5 in UTF-8) decode to "abc", as the
  // decoder holds back the incomplete tail.
  QStringDecoder decoder(QStringDecoder::Utf8);
  return decoder.decode(bytes);
}

}  // namespace tindrel::app
