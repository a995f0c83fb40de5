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
      const bool splitsExtension =
          extensionStart >= 0 && line.textStart() > extensionStart && line.textStart() < text.size();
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

}  // namespace tindrel::app
