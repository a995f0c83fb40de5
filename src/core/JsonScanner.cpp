/*
 * Walks JSON text with one cursor that only moves forward, checking syntax and UTF-8 on the way,
 * and hands out views into the text instead of building a tree. skipValue recurses through nested
 * values; keys and strings come back still escaped, for unescaped and reads to decode or compare
 * afterwards. Those two repeat none of the checks, so they need text the scanner has already
 * accepted. The views point into the caller's buffer, which must outlive them.
 */
#include "core/JsonScanner.h"

#include <string>

#include "core/RelayRecords.h"
#include "formats/Unicode.h"

namespace tindrel::core {
namespace {

constexpr unsigned kFirstHighSurrogate = 0xD800;
constexpr unsigned kFirstLowSurrogate = 0xDC00;
constexpr unsigned kLastLowSurrogate = 0xDFFF;
constexpr unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one to four bytes by the size of the code point: 0xE9 is below 0x800 and becomes 0xC3
// 0xA9.
void appendUtf8(std::string& text, unsigned codePoint) {
  if (codePoint < 0x80) {
    text += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    text += static_cast<char>(0xC0 | (codePoint >> 6));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    text += static_cast<char>(0xE0 | (codePoint >> 12));
    text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (codePoint >> 18));
    text += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

// Does not check its digits, and a -1 from hexValue would spoil the sum. hexQuad tests them first,
// and unescaped reads only what hexQuad has passed.
unsigned quadAt(const char* at) {
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) value = value * 16 + static_cast<unsigned>(hexValue(at[i]));
  return value;
}

}  // namespace

JsonScanner::JsonScanner(platform::ByteView text, int deepest)
    : begin_(reinterpret_cast<const char*>(text.data())),
      end_(begin_ + text.size()),
      at_(begin_),
      deepest_(deepest) {
  // A byte order mark before the text is allowed, as JSON parsers commonly allow it.
  if (text.size() >= sizeof kByteOrderMark && text[0] == kByteOrderMark[0] &&
      text[1] == kByteOrderMark[1] && text[2] == kByteOrderMark[2])
    at_ += sizeof kByteOrderMark;
}

// The offset counts from the very first byte, so a skipped byte order mark adds three to it.
void JsonScanner::fail(std::string_view what) const {
  throw RelayDecodingError("The reply is not valid JSON at byte " + std::to_string(at_ - begin_) +
                           ": " + std::string(what) + ".");
}

// Bounds the recursion of skipValue. With a limit of 2 and a start at depth 0, [[1]] passes and
// [[[1]]] fails at its third bracket; plain values are not counted.
void JsonScanner::checkDepth(int depth) const {
  if (depth >= deepest_)
    throw RelayDecodingError("The reply nests deeper than " + std::to_string(deepest_) +
                             " levels.");
}

void JsonScanner::skipWhitespace() {
  while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
}

// Skips no whitespace, unlike peek, because inside a string every byte counts.
unsigned char JsonScanner::next() {
  if (at_ == end_) fail("the text ends early");
  return static_cast<unsigned char>(*at_++);
}

char JsonScanner::peek() {
  skipWhitespace();
  return at_ == end_ ? '\0' : *at_;
}

// peek gives '\0' at the end of the text as well as for a real zero byte, so the end is tested
// separately before the cursor steps.
bool JsonScanner::take(char expected) {
  if (peek() != expected || at_ == end_) return false;
  ++at_;
  return true;
}

void JsonScanner::expect(char expected) {
  if (!take(expected)) fail(std::string("expected '") + expected + "'");
}

void JsonScanner::expectEnd() {
  skipWhitespace();
  if (at_ != end_) fail("more follows the value");
}

// Consumes the colon too, leaving the cursor before the value. The name is returned still escaped,
// so compare it with reads rather than with ==.
std::string_view JsonScanner::key() {
  if (peek() != '"') fail("expected a key");
  const std::string_view name = skipString();
  expect(':');
  return name;
}

// Returns the kind and the span of the value. A string's span leaves out its quotes, while an
// object's or array's keeps its brackets.
JsonScanner::Value JsonScanner::skipValue(int depth) {
  const char first = peek();
  const char* const start = at_;
  switch (first) {
    case '"':
      return {Kind::string, skipString()};
    case '{':
      checkDepth(depth);
      ++at_;
      // The empty object is settled here, so the loop can demand a key after the brace and after
      // each comma; {"a":1,} therefore fails with "expected a key".
      if (!take('}')) {
        do {
          key();
          skipValue(depth + 1);
        } while (take(','));
        expect('}');
      }
      return {Kind::object, {start, static_cast<std::size_t>(at_ - start)}};
    case '[':
      checkDepth(depth);
      ++at_;
      if (!take(']')) {
        do skipValue(depth + 1);
        while (take(','));
        expect(']');
      }
      return {Kind::array, {start, static_cast<std::size_t>(at_ - start)}};
    case 't':
      skipLiteral("true");
      return {Kind::boolean, {start, 4}};
    case 'f':
      skipLiteral("false");
      return {Kind::boolean, {start, 5}};
    case 'n':
      skipLiteral("null");
      return {Kind::null, {start, 4}};
    default:
      if (first == '-' || isDigit(first)) return {Kind::number, skipNumber()};
      fail("expected a value");
  }
}

// Compares only the literal's own length: "truex" passes here and leaves the x for the next expect
// or expectEnd to refuse.
void JsonScanner::skipLiteral(std::string_view literal) {
  if (static_cast<std::size_t>(end_ - at_) < literal.size() ||
      std::string_view(at_, literal.size()) != literal)
    fail("expected a value");
  at_ += literal.size();
}

std::string_view JsonScanner::skipNumber() {
  const char* const start = at_;
  if (at_ != end_ && *at_ == '-') ++at_;
  if (at_ == end_ || !isDigit(*at_)) fail("a number has no digits");
  // A leading zero ends the integer part. In [01] the 1 stays unread and fails as neither a comma
  // nor a closing bracket.
  if (*at_ == '0') {
    ++at_;
  } else {
    while (at_ != end_ && isDigit(*at_)) ++at_;
  }
  if (at_ != end_ && *at_ == '.') {
    ++at_;
    if (at_ == end_ || !isDigit(*at_)) fail("a number has no digits after its point");
    while (at_ != end_ && isDigit(*at_)) ++at_;
  }
  if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
    ++at_;
    if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
    if (at_ == end_ || !isDigit(*at_)) fail("a number has no digits in its exponent");
    while (at_ != end_ && isDigit(*at_)) ++at_;
  }
  return {start, static_cast<std::size_t>(at_ - start)};
}

unsigned JsonScanner::hexQuad() {
  if (end_ - at_ < 4) fail("the text ends early");
  // All four digits are tested before the cursor moves, so the error names the start of the quad.
  for (int i = 0; i < 4; ++i)
    if (hexValue(at_[i]) < 0) fail("a \\u escape needs four hex digits");
  const unsigned value = quadAt(at_);
  at_ += 4;
  return value;
}

void JsonScanner::skipUtf8Tail(unsigned char lead) {
  const auto tail = formats::utf8Tail(lead);
  if (!tail) fail("a text is not UTF-8");
  unsigned char low = tail->firstLow;
  unsigned char high = tail->firstHigh;
  for (int i = 0; i < tail->length; ++i) {
    const unsigned char byte = next();
    if (byte < low || byte > high) fail("a text is not UTF-8");
    // Only the first byte after the lead has a range of its own, which is how UTF-8 rules out
    // overlong forms and encoded surrogates; the later ones take the full continuation range.
    low = 0x80;
    high = 0xBF;
  }
}

std::string_view JsonScanner::skipString() {
  ++at_;  // the opening quote
  const char* const start = at_;
  for (;;) {
    const unsigned char byte = next();
    // The cursor is already past the closing quote, hence the minus one; an empty string gives an
    // empty view.
    if (byte == '"') return {start, static_cast<std::size_t>(at_ - 1 - start)};
    if (byte < 0x20) fail("a text holds a control character");
    if (byte >= 0x80) {
      skipUtf8Tail(byte);
    } else if (byte == '\\') {
      switch (next()) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u': {
          const unsigned unit = hexQuad();
          if (unit >= kFirstLowSurrogate && unit <= kLastLowSurrogate)
            fail("a text holds half a surrogate pair");
          if (unit >= kFirstHighSurrogate && unit < kFirstLowSurrogate) {
            if (next() != '\\' || next() != 'u') fail("a text holds half a surrogate pair");
            const unsigned low = hexQuad();
            if (low < kFirstLowSurrogate || low > kLastLowSurrogate)
              fail("a text holds half a surrogate pair");
          }
          break;
        }
        default:
          fail("a text holds an unknown escape");
      }
    }
  }
}

std::string JsonScanner::unescaped(std::string_view escaped) {
  std::string text;
  // Unescaping only shortens, so this is the one allocation.
  text.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '\\') {
      text += escaped[i];
      continue;
    }
    const char kind = escaped[++i];
    switch (kind) {
      case 'b':
        text += '\b';
        break;
      case 'f':
        text += '\f';
        break;
      case 'n':
        text += '\n';
        break;
      case 'r':
        text += '\r';
        break;
      case 't':
        text += '\t';
        break;
      case 'u': {
        // i stands on the u, so the digits start at i + 1, and adding 4 puts it on the last of
        // them. A second escape then has its digits at i + 3, past its backslash and u, and adding
        // 6 reaches its last digit; the loop's own step moves on from there.
        unsigned codePoint = quadAt(escaped.data() + i + 1);
        i += 4;
        if (codePoint >= kFirstHighSurrogate && codePoint < kFirstLowSurrogate) {
          const unsigned low = quadAt(escaped.data() + i + 3);
          i += 6;
          codePoint =
              0x10000 + ((codePoint - kFirstHighSurrogate) << 10) + (low - kFirstLowSurrogate);
        }
        appendUtf8(text, codePoint);
        break;
      }
      default:  // '"', '\\' and '/' stand for themselves
        text += kind;
    }
  }
  return text;
}

bool JsonScanner::reads(std::string_view escaped, std::string_view name) {
  if (escaped.find('\\') == std::string_view::npos) return escaped == name;
  // No escape is longer than six bytes.
  if (escaped.size() > 6 * name.size()) return false;
  return unescaped(escaped) == name;
}

}  // namespace tindrel::core
