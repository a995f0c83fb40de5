/*
 * Turns a method or direction into its fixed text and back. Reading compares the text with what
 * rawValue gives for each case, so both ways stay in step, and "wireless" or " Cable" gives none.
 */
#include "controller/MacMethod.h"

namespace tindrel::controller {

QString rawValue(MacMethod method) {
  return method == MacMethod::wireless ? QStringLiteral("Wireless") : QStringLiteral("Cable");
}

QString rawValue(MacDirection direction) {
  return direction == MacDirection::send ? QStringLiteral("Send") : QStringLiteral("Receive");
}

std::optional<MacMethod> methodFromRawValue(const QString& text) {
  for (const MacMethod method : kAllMethods)
    if (rawValue(method) == text) return method;
  return std::nullopt;
}

std::optional<MacDirection> directionFromRawValue(const QString& text) {
  for (const MacDirection direction : kAllDirections)
    if (rawValue(direction) == text) return direction;
  return std::nullopt;
}

}  // namespace tindrel::controller
