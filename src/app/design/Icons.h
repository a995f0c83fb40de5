#pragma once

#include <QString>
#include <QStringView>
#include <optional>
#include <span>
#include <string_view>

namespace tindrel::app {

// The one table of symbols the views draw with the Material Icons font: a view asks for a symbol
// by name and gets the font's character for it. A test checks every codepoint against the font
// file the build embeds, so a renamed or missing glyph fails there, not as an empty box on screen.
struct IconEntry {
  std::string_view name;
  char32_t codepoint;
};

std::span<const IconEntry> iconTable();
std::optional<char32_t> iconCodepoint(QStringView name);
// The character to draw, or an empty string for a name the table does not hold.
QString iconGlyph(QStringView name);

}  // namespace tindrel::app
