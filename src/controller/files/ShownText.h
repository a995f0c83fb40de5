#pragma once

#include <QString>

namespace tindrel::controller {

// `text` safe to show on one line: line breaks and other control characters, and the
// characters that reorder text (bidirectional marks, embeddings, overrides and isolates), are
// replaced, so a stranger's text cannot break the notice or disguise what it says.
QString shownText(const QString& text);

}  // namespace tindrel::controller
