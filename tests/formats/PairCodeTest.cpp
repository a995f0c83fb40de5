/*
 * Checks pairing codes from text to parsed value and back. A code is a kind followed by
 * dot-separated parts and ends in a 32-byte secret; the cable kind has just the secret, the relay
 * kind adds a room and a join token, and the local network kind adds an address, a port and a peer
 * token. The constants and builder functions at the top supply valid parts, which the tests wrap
 * in whitespace and link prefixes or combine with damaged ones. Trimming, address decoding and the
 * text validators also have their own tests, which helps to narrow down a failing parse.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "formats/PairCode.h"
#include "formats/PairLinks.h"
#include "formats/TransferError.h"
#include "tindrel/BuildConfig.h"

namespace tindrel::formats {
namespace {

using platform::Key256;

// Bytes 0..31 and 32 bytes of 0xFF, written as canonical base64url.
const std::string kSecret = "AAOUQcKWAjlOICtPVF3QEyQEBmHSUZHGCWpkAhzeDp3";
const std::string kPeerToken = "__________________________________________8";
// Mixes upper and lower case, digits, underscore and hyphen, and its 18 characters lie within the
// room limits of 16 and 64.
const std::string kRoom = "room_ID-0123456789";
// Ends in "B": would not decode canonically, which a join token does not need to.
const std::string kJoinToken = std::string(42, 'j') + "B";

Key256 secretBytes() {
  Key256 key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

Key256 peerTokenBytes() {
  Key256 key;
  key.fill(0xFF);
  return key;
}

// These strings are built from the constants above during static initialization, which runs from
// top to bottom within one source file. Moved above kSecret or kRoom, they would read strings that
// are not constructed yet.
const std::string kCableCode = "TD1C." + kSecret;
const std::string kRelayCode = "TD1W." + kRoom + "." + kJoinToken + "." + kSecret;
const std::string kLANCode = "TD2L.c0a80114.8123." + kPeerToken + "." + kSecret;

// Joins the parts without checking them, so that a test can pass in a room, token or secret that
// must be refused.
std::string relayCode(const std::string& room, const std::string& token,
                      const std::string& secret = kSecret) {
  return "TD1W." + room + "." + token + "." + secret;
}

// Takes the port as text because spellings such as "080" and "+80" would be lost in a number.
std::string lanCode(const std::string& address, const std::string& port) {
  return "TD2L." + address + "." + port + "." + kPeerToken + "." + kSecret;
}

// Room, token and peer stay unset, since a cable code carries nothing but the secret.
PairCode expectedCable() {
  PairCode code;
  code.full = kCableCode;
  code.secret = secretBytes();
  return code;
}

PairCode expectedRelay() {
  PairCode code;
  code.full = kRelayCode;
  code.room = kRoom;
  code.token = kJoinToken;
  code.secret = secretBytes();
  return code;
}

// The address in kLANCode is read two hex digits at a time: c0 is 192, a8 is 168, 01 is 1 and 14
// is 20.
PairCode expectedLAN() {
  PairCode code;
  code.full = kLANCode;
  code.secret = secretBytes();
  code.peer = LANPeer{"192.168.1.20", 8123, peerTokenBytes()};
  return code;
}

// An empty result means the text was accepted. Another exception type is not caught here and fails
// the calling test, so a refusal has to arrive as a TransferError.
std::optional<TransferError> parseFailure(const std::string& text) {
  try {
    PairCode::parse(text);
  } catch (const TransferError& error) {
    return error;
  }
  return std::nullopt;
}

// The full text inside expected also serves as the input, so a case cannot pair a code with the
// wrong result.
struct KindCase {
  const char* name;
  PairCode expected;
  bool wireless;
};

TEST(PairCodeTest, ParsesEachKindBareWrappedAndAsLink) {
  const std::vector<KindCase> kinds = {
      {"cable", expectedCable(), false},
      {"relay", expectedRelay(), true},
      {"local network", expectedLAN(), true},
  };
  // Eight beginnings and four endings around three kinds give 96 texts. Where whitespace and a
  // prefix are combined, the whitespace comes first, because trimming happens before the prefix is
  // removed.
  const std::vector<std::string> before = {"",
                                           " ",
                                           "\t \r\n",
                                           "\u00A0\u3000",
                                           pairLinkPrefix(),
                                           std::string(kAppPairLinkPrefix),
                                           " \n" + pairLinkPrefix(),
                                           "\u2028" + std::string(kAppPairLinkPrefix)};
  const std::vector<std::string> after = {"", "\n", " \r\n\t", "\u202F"};
  for (const auto& kind : kinds) {
    for (const auto& head : before) {
      for (const auto& tail : after) {
        const std::string text = head + kind.expected.full + tail;
        SCOPED_TRACE(std::string(kind.name) + ": [" + text + "]");
        const PairCode code = PairCode::parse(text);
        // The expected full text has no whitespace or prefix, so this also shows that parsing
        // keeps the bare code and not the text it was given.
        EXPECT_EQ(code, kind.expected);
        EXPECT_EQ(code.isWireless(), kind.wireless);
        EXPECT_EQ(code.isCable(), !kind.wireless);
      }
    }
  }
}

struct RefusedCase {
  const char* why;
  std::string text;
};

// The secret's 43 characters carry 258 bits for 256 bits of key, so the last character has two
// spare bits that must be zero. Replacing the final "8" (value 60, binary 111100) with "B" (value
// 1, binary 000001) sets a spare bit, and the secret is refused although its length and characters
// are fine. The join token is not decoded, so the same ending is valid there.
std::vector<RefusedCase> refusedCodes() {
  // Derived from the real prefix so that letter case is the one difference, whatever page the
  // build uses.
  const std::string webUpper = [] {
    std::string prefix = pairLinkPrefix();
    // std::toupper is undefined for negative values other than EOF, and a plain char may be
    // signed, hence the cast to unsigned char first.
    for (char& c : prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return prefix;
  }();
  // Cases for a bad character replace one character and do not insert it, so the length stays
  // right and cannot be the cause of the refusal. The NUL is appended as a counted string because
  // a literal would end before it.
  return {
      {"empty", ""},
      {"only whitespace", " \n\t"},
      {"kind alone", "TD1C"},
      {"kind and separator", "TD1C."},
      {"lower-case kind", "td1c." + kSecret},
      {"mixed-case kind", "TD1c." + kSecret},
      {"unknown kind", "TD1X." + kSecret},
      {"unknown version", "TD2C." + kSecret},
      {"trailing separator", kCableCode + "."},
      {"leading separator", "." + kCableCode},
      {"doubled separator", "TD1C.." + kSecret},
      {"42-character secret", "TD1C." + kSecret.substr(0, 42)},
      {"44-character secret", kCableCode + "A"},
      {"padded secret", kCableCode + "="},
      {"secret with spare bits set", "TD1C." + kSecret.substr(0, 42) + "B"},
      {"secret with +", "TD1C.+" + kSecret.substr(1)},
      {"secret with /", "TD1C./" + kSecret.substr(1)},
      {"space inside", "TD1C. " + kSecret.substr(1)},
      {"NUL at end", kCableCode + std::string(1, '\0')},
      {"cable kind with relay parts", "TD1C." + kRoom + "." + kJoinToken + "." + kSecret},
      {"relay kind with cable parts", "TD1W." + kSecret},
      {"relay with three parts", "TD1W." + kRoom + "." + kSecret},
      {"relay with five parts", kRelayCode + "." + kSecret},
      {"relay room of 15", relayCode(std::string(15, 'r'), kJoinToken)},
      {"relay room of 65", relayCode(std::string(65, 'r'), kJoinToken)},
      {"relay room with +", relayCode("room+ID-0123456789", kJoinToken)},
      {"relay token of 42", relayCode(kRoom, kJoinToken.substr(0, 42))},
      {"relay token of 44", relayCode(kRoom, kJoinToken + "j")},
      {"relay token with =", relayCode(kRoom, kJoinToken.substr(0, 42) + "=")},
      {"relay bad secret", relayCode(kRoom, kJoinToken, kSecret.substr(0, 42) + "B")},
      {"LAN with four parts", "TD2L.c0a80114.8123." + kSecret},
      {"LAN with six parts", kLANCode + "." + kSecret},
      {"LAN public address", lanCode("08080808", "8123")},
      {"LAN 172.32.0.0", lanCode("ac200000", "8123")},
      {"LAN loopback", lanCode("7f000001", "8123")},
      {"LAN link-local", lanCode("a9fe0001", "8123")},
      {"LAN upper-case address", lanCode("C0A80114", "8123")},
      {"LAN 7-digit address", lanCode("c0a8011", "8123")},
      {"LAN 9-digit address", lanCode("c0a801140", "8123")},
      {"LAN dotted address", lanCode("192.168.1.20", "8123")},
      {"port 0", lanCode("c0a80114", "0")},
      {"port 65536", lanCode("c0a80114", "65536")},
      {"port with leading zero", lanCode("c0a80114", "080")},
      {"port with sign", lanCode("c0a80114", "+80")},
      {"negative port", lanCode("c0a80114", "-1")},
      {"empty port", lanCode("c0a80114", "")},
      {"port with space", lanCode("c0a80114", " 80")},
      {"six-digit port", lanCode("c0a80114", "100000")},
      {"LAN bad peer token", "TD2L.c0a80114.8123." + kPeerToken.substr(0, 42) + "9." + kSecret},
      {"LAN bad secret", "TD2L.c0a80114.8123." + kPeerToken + "." + kSecret + "A"},
      {"upper-case web prefix", webUpper + kCableCode},
      {"upper-case app prefix", "TINDREL://PAIR#" + kCableCode},
      {"app prefix with capital scheme", "Tindrel://pair#" + kCableCode},
      {"space after prefix", std::string(kAppPairLinkPrefix) + " " + kCableCode},
      {"two prefixes",
       std::string(kAppPairLinkPrefix) + std::string(kAppPairLinkPrefix) + kCableCode},
      {"prefix not at start", "x" + std::string(kAppPairLinkPrefix) + kCableCode},
      {"other fragment", productWebPageURL() + "#code=" + kCableCode},
  };
}

// The secret and token go in as raw bytes and must come out in the same base64url spelling as the
// constants, since parsing accepts a single spelling of a secret.
TEST(PairCodeTest, CodesHandedOutReadBackAsTheSameCode) {
  EXPECT_EQ(relayCodeText(kRoom, kJoinToken, secretBytes()), kRelayCode);
  EXPECT_EQ(lanCodeText("c0a80114", 8123, peerTokenBytes(), secretBytes()), kLANCode)
      << "the port is written in decimal";
  const auto lan = PairCode::parse(lanCodeText("c0a80114", 443, peerTokenBytes(), secretBytes()));
  // Stops the test before the lines below dereference an empty peer.
  ASSERT_TRUE(lan.peer);
  EXPECT_EQ(lan.peer->address, "192.168.1.20");
  EXPECT_EQ(lan.peer->port, 443);
  EXPECT_EQ(lan.peer->token, peerTokenBytes());
  EXPECT_EQ(lan.secret, secretBytes());
}

// The whole error is compared, kind and text, so a refusal does not tell the user which part was
// wrong. The first text that is accepted ends the test, and later entries are then not tried.
TEST(PairCodeTest, RefusesMalformedCodesWithTheOneMessage) {
  const TransferError expected = TransferError::message(TransferError::kBadPairCode);
  for (const auto& c : refusedCodes()) {
    const auto failure = parseFailure(c.text);
    ASSERT_TRUE(failure.has_value()) << c.why;
    EXPECT_EQ(*failure, expected) << c.why;
  }
}

// Holds the port twice, as written in the code and as the number it must become.
struct LANCase {
  std::string address;
  std::string port;
  std::string dotted;
  std::uint16_t portValue;
};

// Ports 1 and 65535 are the outermost valid ones; 0 and 65536 are among the refused codes.
TEST(PairCodeTest, AcceptsPrivateAddressesAndPortsAtTheirLimits) {
  const std::vector<LANCase> cases = {
      {"c0a80114", "8123", "192.168.1.20", 8123},     {"0a000001", "1", "10.0.0.1", 1},
      {"ac1fffff", "65535", "172.31.255.255", 65535}, {"ac100000", "10", "172.16.0.0", 10},
      {"c0a8ffff", "80", "192.168.255.255", 80},
  };
  for (const auto& c : cases) {
    const std::string text = lanCode(c.address, c.port);
    SCOPED_TRACE(text);
    const PairCode code = PairCode::parse(text);
    ASSERT_TRUE(code.peer.has_value());
    // The extra parentheses keep the commas inside the braces from being read as macro argument
    // separators.
    EXPECT_EQ(*code.peer, (LANPeer{c.dotted, c.portValue, peerTokenBytes()}));
    EXPECT_FALSE(code.room.has_value());
    EXPECT_FALSE(code.token.has_value());
  }
}

// The limits come from the header's constants, so this test follows a change to them. The fixed
// lengths 15, 16, 64 and 65 in the other cases do not, and would have to be edited along with it.
TEST(PairCodeTest, AcceptsRelayRoomsAtTheirLengthLimits) {
  for (const std::size_t length : {kRelayIdentifierMinLength, kRelayIdentifierMaxLength}) {
    const std::string room(length, 'r');
    const PairCode code = PairCode::parse(relayCode(room, kJoinToken));
    EXPECT_EQ(code.room, room);
    EXPECT_EQ(code.token, kJoinToken);
  }
}

struct AddressCase {
  std::string hex;
  std::optional<std::string> dotted;
};

TEST(PairCodeTest, PrivateIPv4FromHexAcceptsExactlyThePrivateRanges) {
  const std::vector<AddressCase> cases = {
      {"0a000000", "10.0.0.0"},       {"0affffff", "10.255.255.255"},
      {"09ffffff", std::nullopt},     {"0b000000", std::nullopt},
      {"ac0fffff", std::nullopt},     {"ac100000", "172.16.0.0"},
      {"ac1fffff", "172.31.255.255"}, {"ac200000", std::nullopt},
      {"c0a7ffff", std::nullopt},     {"c0a80000", "192.168.0.0"},
      {"c0a80114", "192.168.1.20"},   {"c0a90000", std::nullopt},
      {"7f000001", std::nullopt},     {"a9fe0001", std::nullopt},
      {"00000000", std::nullopt},     {"ffffffff", std::nullopt},
      {"C0A80114", std::nullopt},     {"c0A80114", std::nullopt},
      {"g0a80114", std::nullopt},     {"c0a8011", std::nullopt},
      {"c0a801140", std::nullopt},    {"", std::nullopt},
      {" c0a8011", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(privateIPv4FromHex(c.hex), c.dotted) << c.hex;
  }
}

struct ValidatorCase {
  std::string text;
  bool relayIdentifier;
  bool keyText;
};

// A relay identifier has 16 to 64 characters and a key text exactly 43, from the same alphabet, so
// 43 letters pass both checks. Length is counted in bytes: 41 letters and a two-byte character
// make 43, and that text fails for its characters alone. Key text is not checked for spare bits,
// so an ending in "B" passes.
TEST(PairCodeTest, ValidatorsMatchTheWholeText) {
  const std::vector<ValidatorCase> cases = {
      {"", false, false},
      {std::string(15, 'a'), false, false},
      {std::string(16, 'a'), true, false},
      {"Az09_-Az09_-Az09", true, false},
      {std::string(43, 'a'), true, true},
      {std::string(42, 'a') + "B", true, true},
      {std::string(44, 'a'), true, false},
      {std::string(64, '-'), true, false},
      {std::string(65, '_'), false, false},
      {std::string(42, 'a') + "=", false, false},
      {std::string(42, 'a') + "+", false, false},
      {std::string(42, 'a') + "/", false, false},
      {std::string(42, 'a') + ".", false, false},
      {std::string(42, 'a') + "\n", false, false},
      {std::string(41, 'a') + "\xC3\xA9", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isRelayIdentifier(c.text), c.relayIdentifier) << c.text;
    EXPECT_EQ(isKeyText(c.text), c.keyText) << c.text;
  }
}

struct StripCase {
  const char* why;
  std::string text;
  std::string stripped;
};

// Stripping does not judge what remains, so "abc" and an empty result are both fine. In the case
// with a space after the prefix, the outer whitespace goes first, then the prefix, and the inner
// space survives; parsing such a text then fails on that space.
TEST(PairCodeTest, StripTrimsThenRemovesOnePrefix) {
  const std::string app(kAppPairLinkPrefix);
  const std::vector<StripCase> cases = {
      {"plain", "abc", "abc"},
      {"whitespace", " \t abc \r\n", "abc"},
      {"unicode whitespace", "\u3000abc\u0085", "abc"},
      {"inner whitespace kept", " a b ", "a b"},
      {"web prefix", pairLinkPrefix() + "abc", "abc"},
      {"app prefix", app + "abc", "abc"},
      {"only the prefix", app, ""},
      {"one prefix only", app + app + "abc", app + "abc"},
      {"no trim after prefix", " " + app + " abc \n", " abc"},
      {"case-sensitive", "TINDREL://pair#abc", "TINDREL://pair#abc"},
      {"web page without fragment", productWebPageURL() + "abc", productWebPageURL() + "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PairCode::strip(c.text), c.stripped) << c.why;
  }
}

// The code follows the "#", and a URL fragment is not part of the request a browser sends to the
// web server.
TEST(PairCodeTest, PairLinkPrefixIsTheWebPageWithThePairFragment) {
  EXPECT_EQ(productWebPageURL(), build::kProductWebPageURL);
  EXPECT_TRUE(productWebPageURL().starts_with("https://"));
  EXPECT_TRUE(productWebPageURL().ends_with("/tindrel/"));
  EXPECT_EQ(pairLinkPrefix(), productWebPageURL() + "#pair=");
}

struct OpenedCase {
  const char* why;
  std::string url;
  std::optional<OpenedLink> link;
};

// Stricter than parse: a bare code that parse accepts gives no link here, because the URL must
// start with one of the two prefixes. A bad code gives an empty result and not an exception. The
// flag is true for relay and local network codes and false for cable, and the text is the code
// without its prefix.
TEST(PairCodeTest, FromOpenedURLNeedsALinkPrefixAndAValidCode) {
  const std::string app(kAppPairLinkPrefix);
  const std::vector<OpenedCase> cases = {
      {"relay by scheme", app + kRelayCode, OpenedLink{true, kRelayCode}},
      {"local network by scheme", app + kLANCode, OpenedLink{true, kLANCode}},
      {"cable by scheme", app + kCableCode, OpenedLink{false, kCableCode}},
      {"relay by web link", pairLinkPrefix() + kRelayCode, OpenedLink{true, kRelayCode}},
      {"cable by web link", pairLinkPrefix() + kCableCode, OpenedLink{false, kCableCode}},
      {"bare code", kRelayCode, std::nullopt},
      {"bare code with whitespace", " " + kCableCode + "\n", std::nullopt},
      {"malformed code", app + kCableCode + ".", std::nullopt},
      {"empty code", app, std::nullopt},
      {"other scheme path", "tindrel://open#" + kCableCode, std::nullopt},
      {"upper-case scheme", "TINDREL://PAIR#" + kCableCode, std::nullopt},
      {"web page alone", productWebPageURL(), std::nullopt},
      {"other site", "https://example.com/tindrel/#pair=" + kCableCode, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PairCode::fromOpenedURL(c.url), c.link) << c.why;
  }
}

}  // namespace
}  // namespace tindrel::formats
