#include "controller/FileAddress.h"

#include <QString>
#include <QUrl>
#include <array>

namespace tindrel::controller {

namespace address {
namespace {

constexpr std::string_view kFilePrefix = "file:///";

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Bytes a path holds as they are when fully encoded. Left out on purpose: "%" (an escape, checked
// apart), "#" and "?" (they end the path), "[" and "]", and everything QUrl escapes.
constexpr std::array<bool, 256> literalTable() {
  std::array<bool, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[std::size_t(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[std::size_t(c)] = true;
  for (int c = '0'; c <= '9'; ++c) table[std::size_t(c)] = true;
  for (const char c : std::string_view("-._~!$&'()*+,;=:@/")) table[std::size_t(c)] = true;
  return table;
}
constexpr std::array<bool, 256> kLiteral = literalTable();

int upperHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace
}  // namespace address

bool isWrittenFileAddress(std::string_view text) {
  if (!text.starts_with(address::kFilePrefix)) return false;
  const char* at = text.data() + address::kFilePrefix.size();
  const char* const end = text.data() + text.size();
  while (at != end) {
    const auto c = static_cast<unsigned char>(*at);
    if (address::kLiteral[c]) {
      ++at;
      continue;
    }
    if (c != '%' || end - at < 3) return false;
    const int high = address::upperHexValue(at[1]);
    const int low = address::upperHexValue(at[2]);
    // An escaped unreserved character is written plainly, so such a text changes when written.
    if (high < 0 || low < 0 || address::isUnreserved(static_cast<unsigned char>(high * 16 + low)))
      return false;
    at += 3;
  }
  return true;
}

std::optional<QByteArray> writtenAddress(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (isWrittenFileAddress(text)) return QByteArray(text.data(), qsizetype(text.size()));
  const QString given = QString::fromUtf8(text.data(), qsizetype(text.size()));
  QUrl url(given, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  // A hand-edited address can hold a text the parser takes in one form and writes in another
  // (a second "#" comes back as "%23"): keep the form it writes, so what is read here reads
  // the same after the next save.
  const QString written = url.toString(QUrl::FullyEncoded);
  if (written != given) url = QUrl(written, QUrl::StrictMode);
  return url.toEncoded(QUrl::FullyEncoded);
}

}  // namespace tindrel::controller
