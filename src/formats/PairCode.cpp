/*
 * Converts pair codes between text and typed values. Parsing trims the text, drops a known link
 * prefix, splits at the separator and picks the kind by tag and part count together before it
 * checks or decodes the parts; a misfit at any step ends in the same bad-code error. The builders
 * join parts in the order parse expects but validate nothing themselves. Opened links take the
 * same path, except that a bad code gives an empty result instead of an error.
 */
#include "formats/PairCode.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "formats/Base64Url.h"
#include "formats/PairLinks.h"
#include "formats/TransferError.h"
#include "formats/Unicode.h"

namespace tindrel::formats {
namespace {

static_assert(kKeyTextLength == kKey256Base64UrlLength);

struct StrippedText {
  std::string_view text;
  bool removedPrefix = false;
};

// Trimming comes first because leading whitespace would hide the prefix. At most one prefix is
// removed, and the result is a view into the caller's text.
StrippedText stripLink(std::string_view text) {
  text = trimWhitespaceAndNewlines(text);
  for (const std::string_view prefix : {std::string_view(pairLinkPrefix()), kAppPairLinkPrefix}) {
    if (text.starts_with(prefix)) return {text.substr(prefix.size()), true};
  }
  return {text, false};
}

// The items are views, valid only while the split text lives unchanged.
struct CodeParts {
  std::array<std::string_view, kMaxPairCodePartCount> items;
  std::size_t count = 0;
};

// Empty parts count, so "TD1C.secret." has three. More parts than any kind has is a failure
// before anything else is looked at.
std::optional<CodeParts> splitCode(std::string_view code) {
  CodeParts parts;
  while (parts.count < kMaxPairCodePartCount) {
    const auto separator = code.find(kPairCodeSeparator);
    // For the last part the separator is npos, and substr then takes everything that remains.
    parts.items[parts.count++] = code.substr(0, separator);
    if (separator == std::string_view::npos) return parts;
    code.remove_prefix(separator + 1);
  }
  return std::nullopt;
}

// Uppercase is refused, which leaves each address a single spelling and lets the nibble arithmetic
// below assume lowercase.
bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// Only the number's own decimal text is accepted ("080" and "+80" are not 80), so each port has
// exactly one spelling and codes compare equal as text whenever they are equal as values.
std::optional<std::uint16_t> portFromDecimal(std::string_view text) {
  // The length is bounded before any arithmetic, and refusing a leading zero also rules out port
  // 0. The range check below is still needed: 65536 has as many digits as 65535.
  if (text.empty() || text.size() > kMaxPortDigits || text.front() == '0') return std::nullopt;
  if (!std::ranges::all_of(text, isDecimalDigit)) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) value = value * 10 + static_cast<std::uint32_t>(c - '0');
  if (value > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// True for empty text, so callers check the length themselves.
bool isBase64UrlText(std::string_view text) {
  return std::ranges::all_of(text, isBase64UrlCharacter);
}

[[noreturn]] void failBadCode() { throw TransferError::message(TransferError::kBadPairCode); }

template <typename T>
T required(std::optional<T> value) {
  if (!value) failBadCode();
  return std::move(*value);
}

}  // namespace

// The base64url alphabet has no dot, so an identifier that passes can sit in a code without
// splitting it.
bool isRelayIdentifier(std::string_view text) {
  return text.size() >= kRelayIdentifierMinLength && text.size() <= kRelayIdentifierMaxLength &&
         isBase64UrlText(text);
}

// A separator inside the room or token would add a part, and parse would then refuse the code.
std::string relayCodeText(std::string_view room, std::string_view joinToken,
                          const platform::Key256& secret) {
  return std::string(kRelayKind) + kPairCodeSeparator + std::string(room) + kPairCodeSeparator +
         std::string(joinToken) + kPairCodeSeparator + encodeBase64Url(secret);
}

// To be read back, the address must be lowercase hex of a private IPv4 address and the port must
// not be 0; neither is checked here.
std::string lanCodeText(std::string_view addressHex, std::uint16_t port,
                        const platform::Key256& token, const platform::Key256& secret) {
  return std::string(kLANKind) + kPairCodeSeparator + std::string(addressHex) + kPairCodeSeparator +
         std::to_string(port) + kPairCodeSeparator + encodeBase64Url(token) + kPairCodeSeparator +
         encodeBase64Url(secret);
}

// Tests length and alphabet without decoding, which suits the relay token because parse keeps that
// as text.
bool isKeyText(std::string_view text) {
  return text.size() == kKeyTextLength && isBase64UrlText(text);
}

std::optional<std::string> privateIPv4FromHex(std::string_view text) {
  if (text.size() != kHexIPv4Length || !std::ranges::all_of(text, isHexDigit)) {
    return std::nullopt;
  }
  std::array<std::uint32_t, 4> octets{};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const std::uint32_t nibble =
        c <= '9' ? static_cast<std::uint32_t>(c - '0') : static_cast<std::uint32_t>(c - 'a' + 10);
    // Two digits make one octet, high nibble first: "c0" gives 12, then 12 * 16 + 0 = 192.
    octets[i / 2] = octets[i / 2] * 16 + nibble;
  }
  const auto [a, b, c, d] = octets;
  // Only the 10, 172.16 to 172.31 and 192.168 ranges pass, so loopback and public addresses are
  // refused. For example, "ac1f" starts 172.31 and is accepted, while "ac20" starts 172.32 and is
  // not.
  const bool isPrivate = a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
  if (!isPrivate) return std::nullopt;
  return std::to_string(a) + '.' + std::to_string(b) + '.' + std::to_string(c) + '.' +
         std::to_string(d);
}

std::string PairCode::strip(std::string_view text) { return std::string(stripLink(text).text); }

std::optional<platform::Key256> PairCode::decodeSecret(std::string_view text) {
  return decodeKey256Base64Url(text);
}

PairCode PairCode::parse(std::string_view text) {
  PairCode code;
  code.full = strip(text);
  // The parts are views into `full`; every field below copies out of them.
  const CodeParts parts = required(splitCode(code.full));
  const auto& part = parts.items;
  // Splitting yields at least one part even for empty text, so this index is valid; an empty kind
  // falls through to the failure below.
  const std::string_view kind = part[0];

  // Tag and count must both match, which also guarantees that every part indexed in a branch was
  // filled in.
  if (parts.count == kLANPartCount && kind == kLANKind) {
    LANPeer peer;
    peer.address = required(privateIPv4FromHex(part[1]));
    peer.port = required(portFromDecimal(part[2]));
    peer.token = required(decodeSecret(part[3]));
    code.secret = required(decodeSecret(part[4]));
    code.peer = std::move(peer);
  } else if (parts.count == kRelayPartCount && kind == kRelayKind) {
    // The token stays text here, unlike the LAN token, which is decoded to a key.
    if (!isRelayIdentifier(part[1]) || !isKeyText(part[2])) failBadCode();
    code.room = std::string(part[1]);
    code.token = std::string(part[2]);
    code.secret = required(decodeSecret(part[3]));
  } else if (parts.count == kCablePartCount && kind == kCableKind) {
    code.secret = required(decodeSecret(part[1]));
  } else {
    failBadCode();
  }
  return code;
}

std::optional<OpenedLink> PairCode::fromOpenedURL(std::string_view urlText) {
  const StrippedText stripped = stripLink(urlText);
  // A bare code without a link prefix is not treated as an opened link, even if it would parse.
  if (!stripped.removedPrefix) return std::nullopt;
  // Only TransferError becomes an empty result; other exceptions, such as a failed allocation,
  // still reach the caller.
  try {
    const PairCode code = parse(stripped.text);
    return OpenedLink{code.isWireless(), std::string(stripped.text)};
  } catch (const TransferError&) {
    return std::nullopt;
  }
}

}  // namespace tindrel::formats
