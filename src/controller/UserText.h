#pragma once

#include <QString>
#include <exception>

#include "controller/files/ShownText.h"

namespace tindrel::controller {

// The sentence a notice shows for any failure of an operation: the product's fixed text for the
// errors it knows; for a system error it has no sentence for, a fixed fallback followed by the
// system's description of the cause; the fallback alone for anything else (never an internal
// message). Every text passes through `shownText`.
QString userText(const std::exception_ptr& failure);

// True for a stop the user asked for, which ends an operation as stopped, not failed.
bool isCancellation(const std::exception_ptr& failure);

inline const QString kFallbackText = QStringLiteral("The operation couldn’t be completed.");
inline const QString kStoppedText = QStringLiteral("Transfer stopped.");
inline const QString kKeyringText =
    QStringLiteral("Tindrel could not use the keyring. Unlock it and try again.");

}  // namespace tindrel::controller
