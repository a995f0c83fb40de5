/*
 * Maps pages to their texts, icon names and row identifiers. The strings in rawValue() also drive
 * pageFromRawValue() and pageIdentifier(), so changing one there changes what is parsed and what
 * the row is called.
 */
#include "app/window/MacPage.h"

namespace tindrel::app {

QString rawValue(MacPage page) {
  switch (page) {
    case MacPage::home:
      return QStringLiteral("Home");
    case MacPage::transfer:
      return QStringLiteral("Transfer");
    case MacPage::activity:
      return QStringLiteral("Activity");
    case MacPage::settings:
      return QStringLiteral("Settings");
  }
  return {};
}

std::optional<MacPage> pageFromRawValue(QStringView text) {
  // A page left out of kAllPages would never be found here.
  for (MacPage page : kAllPages) {
    if (text == rawValue(page)) {
      return page;
    }
  }
  return std::nullopt;
}

QString pageSymbol(MacPage page) {
  switch (page) {
    case MacPage::home:
      return QStringLiteral("home");
    case MacPage::transfer:
      return QStringLiteral("swap_vert");
    case MacPage::activity:
      return QStringLiteral("schedule");
    case MacPage::settings:
      return QStringLiteral("settings");
  }
  return {};
}

QString pageIdentifier(MacPage page) {
  // MacPage::home gives "macHomeTab".
  return QStringLiteral("mac") + rawValue(page) + QStringLiteral("Tab");
}

}  // namespace tindrel::app
