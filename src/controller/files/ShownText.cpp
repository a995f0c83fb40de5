/*
 * Turns a text into one displayable line, code point by code point: line breaks and tabs become
 * spaces, other control and reordering characters become U+FFFD, and the rest passes unchanged.
 */
#include "controller/files/ShownText.h"

#include <QList>

namespace tindrel::controller {
namespace {

bool isLineBreak(char32_t c) {
  return c == U'\n' || c == U'\r' || c == U'\t' || c == U'\v' || c == U'\f' || c == 0x85 ||
         c == 0x2028 || c == 0x2029;
}

bool isControlOrReordering(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  // Arabic letter mark, left-to-right and right-to-left marks, embeddings and overrides,
  // isolates.
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

QString shownText(const QString& text) {
  QString shown;
  shown.reserve(text.size());
  for (const char32_t c : text.toUcs4()) {
    // Tested first, since a newline or tab is also below 0x20 and would otherwise become U+FFFD.
    // "a\r\nb" comes out with two spaces.
    if (isLineBreak(c)) {
      shown.append(u' ');
    } else if (isControlOrReordering(c)) {
      shown.append(QChar(QChar::ReplacementCharacter));
    } else {
      const char32_t one[] = {c};
      shown.append(QString::fromUcs4(one, 1));
    }
  }
  return shown.trimmed();
}

}  // namespace tindrel::controller
