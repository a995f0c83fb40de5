#pragma once

#include <QString>
#include <exception>

namespace tindrel::controller {

// The sentence a notice shows for any failure of an operation: the product's fixed text for the
// errors it knows, a fixed fallback for anything else (never an internal message).
QString userText(const std::exception_ptr& failure);

// True for a stop the user asked for, which ends an operation as stopped, not failed.
bool isCancellation(const std::exception_ptr& failure);

inline const QString kFallbackText = QStringLiteral("The operation couldn’t be completed.");
inline const QString kStoppedText = QStringLiteral("Transfer stopped.");

}  // namespace tindrel::controller
