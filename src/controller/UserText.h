#pragma once

#include <QString>
#include <exception>

namespace tindrel::controller {

// The sentence a notice shows for any failure of an operation: the product's fixed text for the
// errors it knows, a fixed fallback for anything else (never an internal message). Texts that
// came from outside (a relay's error record, the transport) pass through `shownText`.
QString userText(const std::exception_ptr& failure);

// True for a stop the user asked for, which ends an operation as stopped, not failed.
bool isCancellation(const std::exception_ptr& failure);

// `text` safe to show on one line: line breaks and other control characters, and the
// characters that reorder text (bidirectional marks, embeddings, overrides and isolates), are
// replaced, so a stranger's text cannot break the notice or disguise what it says.
QString shownText(const QString& text);

inline const QString kFallbackText = QStringLiteral("The operation couldn’t be completed.");
inline const QString kStoppedText = QStringLiteral("Transfer stopped.");
inline const QString kKeyringText =
    QStringLiteral("Tindrel could not use the keyring. Unlock it and try again.");

}  // namespace tindrel::controller
