#pragma once

#include <set>
#include <string>
#include <string_view>

namespace tindrel::formats {

inline constexpr std::size_t kMaxPortableNameBytes = 255;

// The characters that some peer's file system refuses in a name, besides the controls below
// U+0020.
const std::set<char32_t>& forbiddenFileNameCharacters();

bool containsForbiddenFileNameCharacter(std::string_view name);

// Checks that a last path component may travel to every kind of peer and returns its UTF-8
// bytes, which is what packages carry. Throws TransferError::filename otherwise. Text that is
// not valid UTF-8 cannot be carried and is refused the same way.
std::string portableFileName(std::string_view name);

}  // namespace tindrel::formats
