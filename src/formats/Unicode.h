#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tindrel::formats {

// The scalars of well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF);
// nothing for any other byte sequence.
std::optional<std::u32string> decodeUtf8(std::string_view text);

// Whitespace and newlines in the Unicode sense (White_Space property), which is what users
// paste around codes and what file systems keep around names.
bool isWhitespaceOrNewline(char32_t scalar);

// `text` without leading and trailing whitespace and newlines. Text that is not valid UTF-8 is
// trimmed of ASCII whitespace only.
std::string_view trimWhitespaceAndNewlines(std::string_view text);

}  // namespace tindrel::formats
