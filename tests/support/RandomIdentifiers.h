#pragma once

#include <cstddef>
#include <string>

namespace tindrel::testing {

// Identifiers as a deployed service hands them out: from the cryptographic random source, so a
// double that restarts never hands out one that a kept profile or keyring already holds.

// Key text: 32 random bytes in base64url, 43 characters.
std::string randomKeyText();
// `length` characters of base64url from random bytes; a relay identifier for 16 to 64.
std::string randomIdentifier(std::size_t length);
// `length` characters a person can read out and type: capitals and digits, without the ones
// that are mistaken for each other (0 and O, 1 and I).
std::string randomUserCode(std::size_t length);

}  // namespace tindrel::testing
