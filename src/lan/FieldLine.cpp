/*
 * Turns byte fields into one line of text and back, for messages made of a word and base64 values.
 * Reading checks the field count and the word before it decodes, and throws at the first bad
 * field, so no partly decoded line reaches the caller.
 */
#include "lan/FieldLine.h"

#include "formats/Base64.h"
#include "lan/LANError.h"
#include "lan/LANSocket.h"
#include "lan/LineProtocol.h"

namespace tindrel::lan {
namespace {

std::optional<platform::Bytes> decodeFieldBase64(std::string_view text, FieldSize size) {
  auto bytes = formats::decodeBase64(text);
  if (!bytes || bytes->empty()) return std::nullopt;
  // A fixed size must match exactly; an open field has only an upper bound here, as empty ones are
  // refused above.
  if (size ? bytes->size() != *size : bytes->size() > kOpenFieldMaxBytes) return std::nullopt;
  return bytes;
}

}  // namespace

std::vector<platform::Bytes> readFieldsLine(int socket, std::string_view word,
                                            std::span<const FieldSize> sizes,
                                            const platform::Clock& clock) {
  const std::string line = readLANLine(socket, kPinLineLimit, clock);
  const auto fields = splitLANLine(line);
  // The word counts as a field, so two sizes need three parts. This also keeps fields[i + 1] below
  // in range.
  if (fields.size() != sizes.size() + 1 || fields[0] != word) throw LANError::invalid();
  std::vector<platform::Bytes> decoded;
  decoded.reserve(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    auto bytes = decodeFieldBase64(fields[i + 1], sizes[i]);
    if (!bytes) throw LANError::invalid();
    decoded.push_back(std::move(*bytes));
  }
  return decoded;
}

void sendFieldsLine(int socket, std::string_view word, std::span<const platform::Bytes> fields) {
  std::string line(word);
  for (const auto& field : fields) {
    line += kFieldSeparator;
    line += formats::encodeBase64(field);
  }
  line += kLineEnd;
  sendAll(socket, line);
}

}  // namespace tindrel::lan
