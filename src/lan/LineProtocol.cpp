/*
 * Splits lines into fields, checks greetings and sizes, and builds the texts that the MACs cover.
 * Splitting and joining use the same single space, so fields without spaces survive the round
 * trip. The parsers report bad input as an empty result and leave the choice of error to the
 * caller. Each MAC text starts with its line's word and the connection nonce, so texts for
 * different steps or connections differ.
 */
#include "lan/LineProtocol.h"

#include <charconv>

#include "lan/HexMAC.h"

namespace tindrel::lan {
namespace {

std::string joined(std::initializer_list<std::string_view> fields) {
  std::string text;
  bool first = true;
  for (const std::string_view field : fields) {
    if (!first) text += kFieldSeparator;
    text += field;
    first = false;
  }
  return text;
}

}  // namespace

// The fields are views into `line`, whose storage must outlive them.
std::vector<std::string_view> splitLANLine(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t space = line.find(kFieldSeparator, start);
    if (space == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, space - start));
    // After a trailing space `start` equals the line's size, and the next round adds one empty
    // last field.
    start = space + 1;
  }
}

std::string greetingLine(std::string_view nonce) {
  std::string line = joined({kGreetingWord, nonce});
  line += kLineEnd;
  return line;
}

std::optional<std::string> parseGreeting(std::string_view line) {
  const auto fields = splitLANLine(line);
  // The count is checked first, because the later tests index both fields.
  if (fields.size() != 2 || fields[0] != kGreetingWord || !isHexToken(fields[1], kNonceLength)) {
    return std::nullopt;
  }
  return std::string(fields[1]);
}

bool isHexToken(std::string_view text, std::size_t length) {
  return text.size() == length && isLowercaseHex(text);
}

std::optional<std::uint64_t> parsePackageSize(std::string_view text) {
  // Ten digits always fit in 64 bits, and refusing a leading zero also rules out 0.
  if (text.empty() || text.size() > kMaxPackageSizeDigits || text.front() == '0') {
    return std::nullopt;
  }
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // 4294967297 has ten digits and passes the length test, so only this comparison rejects it.
  if (error != std::errc() || end != text.data() + text.size() || value > kMaxPackageSize) {
    return std::nullopt;
  }
  return value;
}

// Size and id are joined exactly as given, so the MAC covers their spelling and not just the
// number.
std::string sendMACInput(std::string_view nonce, std::string_view size, std::string_view id) {
  return joined({kSendWord, nonce, size, id});
}
std::string readyMACInput(std::string_view nonce, std::string_view size, std::string_view id) {
  return joined({kReadyWord, nonce, size, id});
}
std::string okMACInput(std::string_view nonce, std::string_view size, std::string_view id) {
  return joined({kOkWord, nonce, size, id});
}
std::string checkMACInput(std::string_view nonce) { return joined({kCheckWord, nonce}); }
std::string checkedMACInput(std::string_view nonce) { return joined({kCheckedWord, nonce}); }
std::string pairedMACInput(std::string_view nonce, std::string_view blob) {
  return joined({kPairedWord, nonce, blob});
}
std::string unpairMACInput(std::string_view nonce) { return joined({kUnpairWord, nonce}); }
std::string unpairedMACInput(std::string_view nonce) { return joined({kUnpairedWord, nonce}); }

}  // namespace tindrel::lan
