#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace tindrel::core {

// Reads one JSON text in place, value by value, as strictly as a DOM parser would (UTF-8
// checked, no comments, nothing after the value), without building anything: a value the
// reader does not want is checked and stepped over, and costs no memory however long it is.
// Every failure throws RelayDecodingError.
class JsonScanner {
 public:
  enum class Kind { string, number, boolean, null, array, object };

  // One value as it stands in the text: for a string the bytes between its quotes, still
  // escaped; for anything else the whole of it.
  struct Value {
    Kind kind = Kind::null;
    std::string_view text;
  };

  // `deepest`: how many arrays and objects may be open at once; one more fails as too deep.
  JsonScanner(platform::ByteView text, int deepest);

  // The next byte after any whitespace, or '\0' at the end.
  char peek();
  // Steps over `expected` (after whitespace) when it is next.
  bool take(char expected);
  void expect(char expected);
  // Only whitespace is left.
  void expectEnd();
  // A member's key and the colon after it; the key still escaped.
  std::string_view key();
  // Steps over the next value; `depth` arrays and objects are open around it.
  Value skipValue(int depth);
  // Fails when an array or object opened at `depth` would be too deep.
  void checkDepth(int depth) const;

  [[noreturn]] void fail(std::string_view what) const;

  // The text of an escaped string as skipValue or key found it.
  static std::string unescaped(std::string_view escaped);
  // Whether an escaped string reads `name`, without unescaping a long one.
  static bool reads(std::string_view escaped, std::string_view name);

 private:
  void skipWhitespace();
  std::string_view skipString();
  std::string_view skipNumber();
  void skipLiteral(std::string_view literal);
  // Steps over the four hex digits of a \u escape and returns their value.
  unsigned hexQuad();
  // Steps over one UTF-8 sequence that starts with the lead byte `lead` (already taken).
  void skipUtf8Tail(unsigned char lead);
  unsigned char next();

  const char* const begin_;
  const char* const end_;
  const char* at_;
  const int deepest_;
};

}  // namespace tindrel::core
