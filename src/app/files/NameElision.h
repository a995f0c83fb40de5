#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <functional>

namespace tindrel::app {

// Long file names in views that wrap them: cut in the middle, between whole characters as the
// reader sees them, keeping the extension, so a 250-character name does not fill the view.

// Views with no line limit of their own show a name on at most this many lines.
inline constexpr int kNameLinesWithoutLimit = 3;
// A text after the last dot counts as the extension, kept whole, only up to this many
// characters; a longer one is cut like the rest of the name.
inline constexpr int kLongestKeptExtension = 12;
// Stands for the cut-out middle.
inline constexpr char16_t kNameEllipsis = u'\u2026';

// Whether `text` shows within the view's limit. `extensionStart` is where the kept extension
// begins in `text` (-1 for none): the text fits only when the extension is not split across
// lines.
using NameFits = std::function<bool(const QString& text, qsizetype extensionStart)>;

// `name` itself when it fits; otherwise the longest "start…end" that fits, where the end holds
// the whole extension (when there is one that can be kept) and the cut never falls inside a
// character (a base letter with its combining marks, an emoji sequence). At the least, the
// ellipsis and the extension.
QString elideNameMiddle(const QString& name, const NameFits& fits);

// Fits as a Text item with Text.Wrap lays it out: at most `maxLines` lines of `width`.
NameFits wrappedLinesFit(const QFont& font, double width, int maxLines);

// `name` cut to at most `maxLines` wrapped lines of `width` in `font`. A width not yet laid out
// (zero or less) leaves the name whole.
QString elideNameToLines(const QString& name, const QFont& font, double width, int maxLines);

// `parts` joined by `separator`, holding at most about `keptEachEnd` characters of the joined text
// at each end: when more lie between them, an ellipsis stands for them. Reads only the parts near
// the two ends, so ten thousand parts cost what a dozen do.
QString joinKeepingEnds(const QStringList& parts, const QString& separator, qsizetype keptEachEnd);

// As elideNameToLines applied to `parts` joined by `separator`, built from only as much of the two
// ends as could show on `maxLines` lines, so it costs the same for ten thousand names as for ten.
// A width not yet laid out leaves a few lines' worth of each end.
QString elideJoinedToLines(const QStringList& parts, const QString& separator, const QFont& font,
                           double width, int maxLines);

}  // namespace tindrel::app
