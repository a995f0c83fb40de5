#include "app/files/NameElision.h"

#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>
#include <vector>

namespace tindrel::app {
namespace {

// The positions where a character as the reader sees it starts, and the text's end.
std::vector<qsizetype> characterBounds(const QString& text) {
  std::vector<qsizetype> bounds{0};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  while (finder.toNextBoundary() != -1) {
    if (finder.position() > bounds.back()) bounds.push_back(finder.position());
  }
  if (bounds.back() != text.size()) bounds.push_back(text.size());
  return bounds;
}

// How many characters, dot included, the kept extension has; 0 for none. A leading dot names a
// hidden file rather than an extension, and a text with spaces after the last dot is a sentence.
int keptExtensionLength(const QString& name, const std::vector<qsizetype>& bounds) {
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot <= 0 || dot + 1 >= name.size()) return 0;
  for (qsizetype i = dot + 1; i < name.size(); ++i) {
    if (name.at(i).isSpace()) return 0;
  }
  // The bounds after the dot, the text's end among them, count the characters from the dot on.
  int length = 0;
  for (auto it = bounds.rbegin(); it != bounds.rend() && *it > dot; ++it) ++length;
  return length - 1 <= kLongestKeptExtension ? length : 0;
}

// The first `count` characters as the reader sees them, or all when there are fewer.
QString firstCharacters(const QString& text, qsizetype count) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype end = 0;
  for (qsizetype seen = 0; seen < count; ++seen) {
    const qsizetype next = finder.toNextBoundary();
    if (next == -1) break;
    end = next;
  }
  return text.left(end);
}

// The last `count` characters as the reader sees them, or all when there are fewer.
QString lastCharacters(const QString& text, qsizetype count) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  finder.toEnd();
  qsizetype start = text.size();
  for (qsizetype seen = 0; seen < count; ++seen) {
    const qsizetype previous = finder.toPreviousBoundary();
    if (previous == -1) break;
    start = previous;
  }
  return text.mid(start);
}

// The two ends of `parts` joined by `separator`, each at least `atLeast` code units long where
// the parts allow; `whole` when the two met and the text is all there.
struct JoinedEnds {
  QString head;
  QString tail;
  bool whole = false;
};

JoinedEnds joinedEnds(const QStringList& parts, const QString& separator, qsizetype atLeast) {
  JoinedEnds ends;
  qsizetype first = 0;
  for (; first < parts.size() && ends.head.size() < atLeast; ++first) {
    if (first > 0) ends.head += separator;
    ends.head += parts.at(first);
  }
  qsizetype last = parts.size();
  QStringList tailParts;
  qsizetype tailSize = 0;
  while (last > first && tailSize < atLeast) {
    --last;
    tailParts.prepend(parts.at(last));
    tailSize += parts.at(last).size() + separator.size();
  }
  if (last == first) {
    ends.whole = true;
    if (!tailParts.isEmpty()) ends.head += separator + tailParts.join(separator);
    return ends;
  }
  // The separator that stood before the first part of the tail.
  ends.tail = separator + tailParts.join(separator);
  return ends;
}

}  // namespace

QString elideNameMiddle(const QString& name, const NameFits& fits) {
  const std::vector<qsizetype> bounds = characterBounds(name);
  const int count = static_cast<int>(bounds.size()) - 1;
  const int extension = keptExtensionLength(name, bounds);
  const qsizetype extensionAt = extension > 0 ? bounds[count - extension] : -1;
  if (fits(name, extensionAt)) return name;

  // `kept` characters of the name around the ellipsis: half at each end, the end at least the
  // whole extension.
  struct Cut {
    QString text;
    qsizetype extensionStart = -1;
  };
  const auto cut = [&](int kept) {
    const int tail = std::max(extension, kept / 2);
    const int head = std::max(0, kept - tail);
    const qsizetype tailFrom = bounds[count - tail];
    Cut result;
    result.text = name.left(bounds[head]) + QChar(kNameEllipsis) + name.mid(tailFrom);
    if (extension > 0) result.extensionStart = bounds[head] + 1 + (extensionAt - tailFrom);
    return result;
  };
  // The longest cut that fits: `shortest` is always the answer when nothing longer fits, and
  // `longer` never fits.
  int shortest = extension;
  int longer = count;
  while (longer - shortest > 1) {
    const int kept = shortest + (longer - shortest) / 2;
    const Cut candidate = cut(kept);
    if (fits(candidate.text, candidate.extensionStart)) {
      shortest = kept;
    } else {
      longer = kept;
    }
  }
  return cut(shortest).text;
}

NameFits wrappedLinesFit(const QFont& font, double width, int maxLines) {
  return [font, width, maxLines](const QString& text, qsizetype extensionStart) {
    QTextLayout layout(text, font);
    QTextOption option;
    // As a Text item with Text.Wrap and the Qt renderer lays its lines out.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setUseDesignMetrics(true);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    bool fits = true;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      const bool splitsExtension = extensionStart >= 0 && line.textStart() > extensionStart &&
                                   line.textStart() < text.size();
      if (++lines > maxLines || splitsExtension) {
        fits = false;
        break;
      }
    }
    layout.endLayout();
    return fits;
  };
}

QString elideNameToLines(const QString& name, const QFont& font, double width, int maxLines) {
  if (width <= 0 || maxLines < 1) return name;
  // A pixel kept free, so a rounding apart from the item's own layout cannot add a line.
  return elideNameMiddle(name, wrappedLinesFit(font, width - 1, maxLines));
}

QString joinKeepingEnds(const QStringList& parts, const QString& separator, qsizetype keptEachEnd) {
  keptEachEnd = std::max<qsizetype>(keptEachEnd, 1);
  // Twice the characters in code units: a character as the reader sees it is one or more.
  const JoinedEnds ends = joinedEnds(parts, separator, 2 * keptEachEnd);
  if (ends.whole && ends.head.size() <= 2 * keptEachEnd) return ends.head;
  const QString& all = ends.head;
  if (ends.whole) {
    const QString head = firstCharacters(all, keptEachEnd);
    const QString tail = lastCharacters(all.mid(head.size()), keptEachEnd);
    if (head.size() + tail.size() >= all.size()) return all;
    return head + QChar(kNameEllipsis) + tail;
  }
  return firstCharacters(ends.head, keptEachEnd) + QChar(kNameEllipsis) +
         lastCharacters(ends.tail, keptEachEnd);
}

QString elideJoinedToLines(const QStringList& parts, const QString& separator, const QFont& font,
                           double width, int maxLines) {
  // No character is drawn narrower than a pixel (leaving aside those of no width at all), so a
  // line shows at most as many characters as it is pixels wide; a few lines of a narrow view
  // before it is laid out.
  const double lineWidth = width > 0 ? width : 400;
  const qsizetype showable =
      static_cast<qsizetype>(std::max(1, maxLines)) * (static_cast<qsizetype>(lineWidth) + 1);
  const JoinedEnds ends = joinedEnds(parts, separator, 2 * showable + 2);
  if (ends.whole) return elideNameToLines(ends.head, font, width, maxLines);
  if (width <= 0 || maxLines < 1) return joinKeepingEnds(parts, separator, showable);
  // Each end holds more than can show, so the cut in the middle falls between them and takes the
  // seam with it: the ellipsis stands where the left-out names were.
  const QString head = firstCharacters(ends.head, showable);
  const QString tail = lastCharacters(ends.tail, showable);
  const QString text = head + tail;
  const QString cut = elideNameToLines(text, font, width, maxLines);
  // Only characters of no width could show all of it; the left-out names still need their mark.
  if (cut == text) return head + QChar(kNameEllipsis) + tail;
  return cut;
}

}  // namespace tindrel::app
