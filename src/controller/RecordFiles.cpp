/*
 * Keeps a list of addresses as one run of encoded text plus the offset where each ends, and builds
 * a QUrl only when one is read back. Additions all end in appendEncoded, which grows both members
 * together; lookups and comparisons depend on the two staying in step.
 */
#include "controller/RecordFiles.h"

#include <QString>

namespace tindrel::controller {

QByteArray encodedText(const QUrl& url) { return url.toEncoded(QUrl::FullyEncoded); }

RecordFiles::RecordFiles(std::initializer_list<QUrl> urls) {
  reserve(qsizetype(urls.size()));
  for (const QUrl& url : urls) push_back(url);
}

RecordFiles::RecordFiles(const QList<QUrl>& urls) {
  reserve(urls.size());
  for (const QUrl& url : urls) push_back(url);
  squeeze();
}

// An entry starts where the one before it ends: with ends_ holding 5 and 9, index 1 gives the four
// bytes from offset 5. The view points into text_, so it must not be used after the list changes.
std::string_view RecordFiles::text(qsizetype index) const {
  const qsizetype begin = index == 0 ? 0 : ends_[index - 1];
  return {text_.constData() + begin, std::size_t(ends_[index] - begin)};
}

QUrl RecordFiles::at(qsizetype index) const {
  const std::string_view encoded = text(index);
  return QUrl(QString::fromLatin1(encoded.data(), qsizetype(encoded.size())), QUrl::StrictMode);
}

QList<QUrl> RecordFiles::toList() const {
  QList<QUrl> urls;
  urls.reserve(size());
  for (const QUrl& url : *this) urls.push_back(url);
  return urls;
}

void RecordFiles::push_back(const QUrl& url) {
  const QByteArray encoded = encodedText(url);
  appendEncoded({encoded.constData(), std::size_t(encoded.size())});
}

void RecordFiles::appendEncoded(std::string_view encoded) {
  text_.append(encoded.data(), qsizetype(encoded.size()));
  ends_.push_back(text_.size());
}

void RecordFiles::squeeze() {
  text_.squeeze();
  ends_.squeeze();
}

void RecordFiles::clear() {
  text_.clear();
  ends_.clear();
}

bool operator==(const RecordFiles& a, const RecordFiles& b) {
  // The joined bytes alone cannot tell lists apart: "ab", "c" and "a", "bc" both store "abc", so
  // the ends must match too.
  if (a.ends_ != b.ends_) return false;
  // A list compared with a copy of itself, as every change of the history does, costs nothing.
  if (a.text_.constData() == b.text_.constData()) return true;
  return a.text_ == b.text_;
}

bool operator==(const RecordFiles& a, const QList<QUrl>& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype index = 0; index < b.size(); ++index) {
    const QByteArray encoded = encodedText(b[index]);
    if (a.text(index) != std::string_view(encoded.constData(), std::size_t(encoded.size())))
      return false;
  }
  return true;
}

}  // namespace tindrel::controller
