/*
 * Runs one text through the pair code parser, link opener, secret decoder, private address reader
 * and stripper, and aborts when a result breaks a rule. A text the parser refuses still goes on to
 * the others. A code it accepts is read again from its own text, bare and inside links, and must
 * come out equal.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/Base64Url.h"
#include "formats/PairCode.h"
#include "formats/PairLinks.h"
#include "formats/TransferError.h"

namespace tindrel::formats {
namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

// Whatever the parser accepts must describe itself completely: its own text reads back to the
// same value, with or without a link around it, and its fields obey the grammar.
void checkParsed(const PairCode& code) {
  require(PairCode::parse(code.full) == code);
  require(PairCode::parse(std::string(kAppPairLinkPrefix) + code.full) == code);
  require(PairCode::parse(pairLinkPrefix() + code.full) == code);
  require(encodeBase64Url(code.secret).size() == kKey256Base64UrlLength);
  require(code.full.ends_with(encodeBase64Url(code.secret)));
  require(code.room.has_value() == code.token.has_value());
  require(!(code.room && code.peer));
  require(code.isCable() != code.isWireless());
  // The token needs no check of its own here, since room and token were required to come together
  // above.
  if (code.room) require(isRelayIdentifier(*code.room) && isKeyText(*code.token));
  if (code.peer) require(code.peer->port != 0 && !code.peer->address.empty());

  const auto opened = PairCode::fromOpenedURL(std::string(kAppPairLinkPrefix) + code.full);
  require(opened.has_value() && opened->code == code.full && opened->wireless == code.isWireless());
}

void fuzzOne(std::string_view text) {
  try {
    checkParsed(PairCode::parse(text));
  } catch (const TransferError& error) {
    require(error == TransferError::message(TransferError::kBadPairCode));
  }

  // This parse stands outside the try, so an opened link whose code is then refused ends the run
  // as a crash.
  if (const auto opened = PairCode::fromOpenedURL(text)) {
    require(PairCode::parse(opened->code).isWireless() == opened->wireless);
  }

  if (const auto secret = PairCode::decodeSecret(text)) {
    require(isKeyText(text));
    // Encoding must give back the very same text, so two different spellings can never decode to
    // one secret.
    require(encodeBase64Url(*secret) == text);
  }

  if (const auto address = privateIPv4FromHex(text)) {
    require(address->size() >= std::string_view("10.0.0.0").size());
    require(address->starts_with("10.") || address->starts_with("172.") ||
            address->starts_with("192.168."));
  }

  require(PairCode::strip(text).size() <= text.size());
}

}  // namespace
}  // namespace tindrel::formats

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tindrel::formats::fuzzOne(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
