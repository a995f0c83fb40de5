#pragma once

#include <QString>
#include <QStringView>
#include <array>
#include <optional>

namespace tindrel::app {

// The window's pages. The raw value is also the header title, the sidebar text and the middle of
// the sidebar row's identifier.
enum class MacPage { home, transfer, activity, settings };

inline constexpr std::array kAllPages{MacPage::home, MacPage::transfer, MacPage::activity,
                                      MacPage::settings};

QString rawValue(MacPage page);
// Exact, case-sensitive match of a raw value; anything else gives none.
std::optional<MacPage> pageFromRawValue(QStringView text);
// The icon name (Icons.h) of the page's sidebar row.
QString pageSymbol(MacPage page);
// "mac" + raw value + "Tab": the row's objectName, which tests and assistive tools find it by.
QString pageIdentifier(MacPage page);

}  // namespace tindrel::app
