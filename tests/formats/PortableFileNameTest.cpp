/*
 * Checks which file names portableFileName lets through unchanged and which it refuses with a
 * filename error. The two lists sit close to the same borders, such as "COM0" against "com3" or
 * 255 bytes against 256, so a rule that grows too wide or too narrow fails one of them.
 */
#include "formats/PortableFileName.h"

#include <gtest/gtest.h>

#include <vector>

#include "formats/TransferError.h"

namespace tindrel::formats {
namespace {

// A name that comes back altered counts as not accepted, and an error of another kind fails the
// test.
bool accepted(const std::string& name) {
  try {
    return portableFileName(name) == name;
  } catch (const TransferError& error) {
    EXPECT_EQ(error.kind(), TransferError::Kind::filename) << name;
    return false;
  }
}

TEST(PortableFileName, AcceptsNamesEveryPeerCanStore) {
  for (const std::string& name : std::vector<std::string>{
           "photo.jpg", "COM0", "console.txt", "con_", ".con", "auxiliary", " leading space",
           ".hidden", "del\x7F.txt", "\xC3\xA9t\xC3\xA9.png", "LPT10", "COM\xC2\xB9x",
           std::string(255, 'a'), "CON\xE2\x80\x8B"  // a zero-width space is not whitespace
       }) {
    EXPECT_TRUE(accepted(name)) << name;
  }
}

// Device names are matched without regard to case, extension or surrounding whitespace, so " aux
// .doc" is refused as "aux".
TEST(PortableFileName, RefusesNamesSomePeerCannotStore) {
  std::string twoByteChars;
  for (int i = 0; i < 128; ++i) twoByteChars += "\xC3\xA9";  // 128 characters, 256 bytes
  for (const std::string& name : std::vector<std::string>{
           "", "con.txt", "Con", "conout$.bin", "CONIN$", "nul", "LPT\xC2\xB9.log", "com3",
           " aux .doc", "\xE2\x80\x83prn\xE2\x80\x83.txt", "trailing.", "trailing ", "tab\there",
           "line\nfeed", "a/b", "a:b", "why?", "a<b", "a>b", "a\"b", "a\\b", "a|b", "a*b",
           std::string(256, 'a'), twoByteChars, "bad\xFF utf8", "overlong\xC0\xAF",
       }) {
    EXPECT_FALSE(accepted(name)) << name;
  }
}

TEST(PortableFileName, ForbiddenCharacterCheckLooksAtEveryScalar) {
  EXPECT_FALSE(containsForbiddenFileNameCharacter("plain name.txt"));
  // The explicit length of 8 keeps the bytes after the NUL in the string.
  EXPECT_TRUE(containsForbiddenFileNameCharacter(std::string("nul\0byte", 8)));
  EXPECT_TRUE(containsForbiddenFileNameCharacter("\x1F"));
  EXPECT_EQ(forbiddenFileNameCharacters().size(), 9u);
}

}  // namespace
}  // namespace tindrel::formats
