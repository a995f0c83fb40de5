#pragma once

#include <string>

namespace tindrel::formats {

// A new random (version 4) UUID in its usual text form: uppercase hexadecimal, 8-4-4-4-12.
std::string newUuidText();
// A new random UUID as 32 lowercase hexadecimal digits without hyphens.
std::string newUuidHex();

}  // namespace tindrel::formats
