/*
 * Gives QML the shared line constant and name shortening from NameElision, keeping no state of its
 * own.
 */
#include "app/files/FileNames.h"

#include "app/files/NameElision.h"

namespace tindrel::app {

int FileNames::linesWithoutLimit() const { return kNameLinesWithoutLimit; }

QString FileNames::elide(const QString& name, const QFont& font, qreal width, int maxLines) const {
  return elideNameToLines(name, font, width, maxLines);
}

}  // namespace tindrel::app
