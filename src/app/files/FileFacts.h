#pragma once

#include <QString>
#include <optional>

namespace tindrel::app {

// What a file row and the preview show of a file on disk: its name, its kind as a person reads it
// and its size, read without opening the file. A file that is gone or is a folder has no size.
struct FileFacts {
  QString path;
  QString name;
  QString kind;  // "File" when the type has no description
  std::optional<QString> size;

  // The kind, then the size when known, joined by " · ".
  QString detail() const;
};

FileFacts fileFacts(const QString& path);

// The preview's three forms: a picture, text, or the file's facts with an "open" button.
enum class PreviewKind { image, text, other };
PreviewKind previewKind(const QString& path);

// The first bytes of a text file as text, at most `limit` bytes, so a huge log opens at once.
QString previewText(const QString& path, qint64 limit);

}  // namespace tindrel::app
