#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <filesystem>
#include <optional>
#include <vector>

namespace tindrel::controller {

// A file chosen for a transfer or produced by one, as a list row shows it. Identified by its URL.
struct MacTransferFile {
  QUrl url;
  // The URL's last path component.
  QString name;
  // The size as a person reads it; none for a folder or a file that is gone.
  std::optional<QString> size;
  // The type's description; "File" when the type is unknown.
  QString kind;

  // Reads the size and guesses the type from the name only; the file is not opened, and nothing
  // fails.
  static MacTransferFile fromUrl(const QUrl& url);
  static MacTransferFile fromPath(const std::filesystem::path& path);

  // The line under the name: the kind, then " · " and the size when there is one.
  QString detail() const;

  friend bool operator==(const MacTransferFile&, const MacTransferFile&) = default;
};

QUrl fileUrl(const std::filesystem::path& path);
// Each path as a row describes it. Reads every file's size, so a long list belongs on a worker.
QList<MacTransferFile> describeFiles(const std::vector<std::filesystem::path>& paths);

}  // namespace tindrel::controller
