/*
 * Prepares peer names for display and orders them for a list. Both jobs first decode the text into
 * Unicode scalars, so limits and comparisons work on characters and not on bytes. Display names
 * are then encoded back to UTF-8, while the ordering walks two scalar strings side by side and
 * only returns a verdict.
 */
#include "lan/PeerNames.h"

#include <cwctype>
#include <optional>

#include "formats/Unicode.h"
#include "lan/BonjourService.h"

namespace tindrel::lan {
namespace {

// The lead byte carries the top bits and each further byte six more: U+00E9 becomes C3 A9.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Scalars that attach to the character before them rather than start a new one: combining
// marks, variation selectors, emoji skin tones, and whatever follows a zero-width joiner.
bool extendsPrevious(char32_t c) {
  // The joiner U+200D is listed here itself; the scalar after it is handled by `joinNext` in
  // displayNameOfService.
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
         (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0100 && c <= 0xE01EF) || c == 0x200D;
}

// towlower follows the process's C locale, so which letters fold depends on it.
char32_t foldCase(char32_t c) {
  return c <= WCHAR_MAX ? static_cast<char32_t>(std::towlower(static_cast<wint_t>(c))) : c;
}

bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Text that is not UTF-8 is read as Latin-1, one scalar per byte, so it still shows and sorts.
std::u32string scalarsOf(std::string_view text) {
  if (auto scalars = formats::decodeUtf8(text)) return *scalars;
  std::u32string scalars;
  scalars.reserve(text.size());
  // The unsigned cast keeps a byte such as 0xE9 from turning into a huge scalar where char is
  // signed.
  for (const char c : text) scalars.push_back(static_cast<unsigned char>(c));
  return scalars;
}

}  // namespace

std::string displayNameOfService(std::string_view serviceName) {
  std::string name;
  std::size_t characters = 0;
  bool joinNext = false;
  for (const char32_t c : scalarsOf(serviceName)) {
    // Skipped before `joinNext` is updated, so a dropped character after a joiner does not break
    // the join.
    if (c != U' ' && formats::isWhitespaceOrNewline(c)) continue;
    const bool startsCharacter = !joinNext && !extendsPrevious(c);
    joinNext = c == 0x200D;
    // The count rises only when a new character starts, so marks attached to the last allowed one
    // are still appended.
    if (startsCharacter && ++characters > kMaxDisplayNameCharacters) break;
    appendUtf8(name, c);
  }
  return name.empty() ? std::string(kFallbackDeviceName) : name;
}

bool localizedStandardLess(std::string_view aText, std::string_view bText) {
  const std::u32string a = scalarsOf(aText);
  const std::u32string b = scalarsOf(bText);
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      // Compare digit runs by value: skip leading zeros, then the longer run is larger.
      std::size_t iEnd = i, jEnd = j;
      while (iEnd < a.size() && isDigit(a[iEnd])) ++iEnd;
      while (jEnd < b.size() && isDigit(b[jEnd])) ++jEnd;
      // Stopping one short of the end keeps a digit, so "000" compares as "0".
      std::size_t iStart = i, jStart = j;
      while (iStart + 1 < iEnd && a[iStart] == U'0') ++iStart;
      while (jStart + 1 < jEnd && b[jStart] == U'0') ++jStart;
      const std::u32string_view aRun(a.data() + iStart, iEnd - iStart);
      const std::u32string_view bRun(b.data() + jStart, jEnd - jStart);
      // "2" against "10" is settled here by one digit against two, so runs of any length compare
      // without overflow.
      if (aRun.size() != bRun.size()) return aRun.size() < bRun.size();
      if (aRun != bRun) return aRun < bRun;
      // Equal values may differ in length, as "01" and "1" do, so each index moves to its own
      // run's end. Such names rank as equal.
      i = iEnd;
      j = jEnd;
      continue;
    }
    const char32_t x = foldCase(a[i]);
    const char32_t y = foldCase(b[j]);
    if (x != y) return x < y;
    ++i;
    ++j;
  }
  // At least one text is used up here, so the one with less left comes first: "Mac" before "Mac
  // 2". Equal texts give false, as a sort requires.
  return a.size() - i < b.size() - j;
}

}  // namespace tindrel::lan
