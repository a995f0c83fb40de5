#include "controller/files/FileSelection.h"

#include <QCollator>
#include <QFile>
#include <QSet>
#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tindrel::controller {

std::filesystem::path localPath(const QUrl& url) {
  return std::filesystem::path(QFile::encodeName(url.toLocalFile()).toStdString());
}

bool isRegularFile(const QUrl& url) {
  if (!url.isLocalFile() || url.toLocalFile().isEmpty()) return false;
  std::error_code error;
  // status() follows links; the error_code form reports a dangling one as "not found".
  const auto status = std::filesystem::status(localPath(url), error);
  return !error && std::filesystem::is_regular_file(status);
}

QList<QUrl> selectionOrder(const QList<QUrl>& urls, const QLocale& locale) {
  QList<QUrl> unique;
  QSet<QUrl> seen;
  for (const QUrl& url : urls) {
    if (seen.contains(url)) continue;
    seen.insert(url);
    unique.append(url);
  }
  // The C locale collates by code point and ignores numeric mode, which would put file10
  // before file2; names then sort as in English.
  const QLocale collation =
      locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale;
  QCollator collator(collation);
  collator.setNumericMode(true);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::stable_sort(unique.begin(), unique.end(), [&collator](const QUrl& a, const QUrl& b) {
    return collator.compare(a.fileName(), b.fileName()) < 0;
  });
  return unique;
}

}  // namespace tindrel::controller
