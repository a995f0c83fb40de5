/*
 * Refuses file names that some kind of peer could not create, and hands an accepted name back byte
 * for byte. Length and last character are tested on the raw bytes, the forbidden set on decoded
 * scalars, and the part before the first dot against the device names. Each refusal throws the
 * same TransferError::filename, so a caller cannot tell which rule failed.
 */
#include "formats/PortableFileName.h"

#include <algorithm>
#include <array>

#include "formats/TransferError.h"
#include "formats/Unicode.h"

namespace tindrel::formats {
namespace {

constexpr char32_t kFirstAllowedScalar = 0x20;

// Device names that Windows peers cannot create as files, whatever the extension.
constexpr std::array<std::u32string_view, 6> kReservedStems = {U"CON",  U"PRN",    U"AUX",
                                                              U"NUL",  U"CONIN$", U"CONOUT$"};
constexpr std::array<std::u32string_view, 2> kNumberedStems = {U"COM", U"LPT"};
constexpr std::u32string_view kReservedDigits = U"123456789\u00B9\u00B2\u00B3";

char32_t asciiUpper(char32_t c) { return (c >= U'a' && c <= U'z') ? c - U'a' + U'A' : c; }

bool equalsIgnoringCase(std::u32string_view a, std::u32string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char32_t x, char32_t y) { return asciiUpper(x) == asciiUpper(y); });
}

bool isReservedStem(std::u32string_view stem) {
  for (auto reserved : kReservedStems) {
    if (equalsIgnoringCase(stem, reserved)) return true;
  }
  for (auto prefix : kNumberedStems) {
    // "COM1" and "lpt9" match, while "COM" and "COM10" pass. The length test comes first, so
    // back() is not reached for an empty stem such as that of ".txt".
    if (stem.size() == prefix.size() + 1 && equalsIgnoringCase(stem.substr(0, prefix.size()), prefix) &&
        kReservedDigits.find(stem.back()) != std::u32string_view::npos) {
      return true;
    }
  }
  return false;
}

bool isForbidden(char32_t c) {
  return c < kFirstAllowedScalar || forbiddenFileNameCharacters().contains(c);
}

}  // namespace

const std::set<char32_t>& forbiddenFileNameCharacters() {
  static const std::set<char32_t> characters = {U'<', U'>', U':', U'"', U'/',
                                                U'\\', U'|', U'?', U'*'};
  return characters;
}

bool containsForbiddenFileNameCharacter(std::string_view name) {
  const auto scalars = decodeUtf8(name);
  if (!scalars) return true;
  return std::any_of(scalars->begin(), scalars->end(), isForbidden);
}

std::string portableFileName(std::string_view name) {
  // The empty test has to precede back() on the next line, which needs at least one byte.
  if (name.empty() || name.size() > kMaxPortableNameBytes) throw TransferError::filename();
  if (name.back() == '.' || name.back() == ' ') throw TransferError::filename();
  if (containsForbiddenFileNameCharacter(name)) throw TransferError::filename();

  // "CON .txt" is cut to "CON " and trimmed to "CON", which is refused. Without a dot, find gives
  // npos and the whole name is the stem.
  const std::string_view stem = trimWhitespaceAndNewlines(name.substr(0, name.find('.')));
  const auto stemScalars = decodeUtf8(stem);
  if (stemScalars && isReservedStem(*stemScalars)) throw TransferError::filename();
  return std::string(name);
}

}  // namespace tindrel::formats
