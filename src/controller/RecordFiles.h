#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string_view>

namespace tindrel::controller {

// The files of one history entry, kept as the history stores them: each address's fully encoded
// text, one after another in one shared buffer. A history can name a million received files, and
// a QUrl for each would cost several times the text; a QUrl is made only for the file asked for.
// Copies share the buffer, as a QList would.
class RecordFiles {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = QUrl;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = QUrl;

    const_iterator() = default;
    const_iterator(const RecordFiles* files, qsizetype index) : files_(files), index_(index) {}
    QUrl operator*() const { return files_->at(index_); }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++index_;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.index_ == b.index_;
    }

   private:
    const RecordFiles* files_ = nullptr;
    qsizetype index_ = 0;
  };
  using iterator = const_iterator;
  using value_type = QUrl;
  using size_type = qsizetype;

  RecordFiles() = default;
  // Callers hand over addresses as they have them.
  RecordFiles(std::initializer_list<QUrl> urls);  // NOLINT(google-explicit-constructor)
  RecordFiles(const QList<QUrl>& urls);           // NOLINT(google-explicit-constructor)

  qsizetype size() const { return ends_.size(); }
  bool isEmpty() const { return ends_.isEmpty(); }
  bool empty() const { return isEmpty(); }

  // The file at `index` (in range) as an address.
  QUrl at(qsizetype index) const;
  QUrl operator[](qsizetype index) const { return at(index); }
  QUrl first() const { return at(0); }
  QUrl front() const { return at(0); }
  // The file at `index` as the history stores it: the address fully encoded, ASCII only.
  std::string_view text(qsizetype index) const;
  QList<QUrl> toList() const;
  // Whether both are copies of one list: telling so costs nothing, where comparing walks it.
  bool sharesWith(const RecordFiles& other) const {
    return text_.constData() == other.text_.constData() &&
           ends_.constData() == other.ends_.constData() && size() == other.size();
  }

  void push_back(const QUrl& url);
  void append(const QUrl& url) { push_back(url); }
  RecordFiles& operator<<(const QUrl& url) {
    push_back(url);
    return *this;
  }
  // Adds an address already in the form the history stores (what `encodedText` gives).
  void appendEncoded(std::string_view encoded);
  void reserve(qsizetype count) { ends_.reserve(count); }
  // Gives back what growing left spare, once the list is complete.
  void squeeze();
  void clear();

  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  friend bool operator==(const RecordFiles& a, const RecordFiles& b);
  friend bool operator==(const RecordFiles& a, const QList<QUrl>& b);

 private:
  QByteArray text_;
  // Where each address ends in text_.
  QList<qsizetype> ends_;
};

// The form a file's address takes in the history: its fully encoded text.
QByteArray encodedText(const QUrl& url);

}  // namespace tindrel::controller
