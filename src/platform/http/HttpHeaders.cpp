#include <algorithm>

#include "platform/http/HttpClient.h"

namespace tindrel::platform::http {

namespace {

// ASCII only and independent of the process locale: header names are ASCII tokens.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

}  // namespace

std::optional<std::string> HttpHeaders::find(std::string_view name) const {
  const auto found = std::ranges::find_if(
      fields_, [&](const auto& field) { return equalIgnoringCase(field.first, name); });
  if (found == fields_.end()) return std::nullopt;
  return found->second;
}

}  // namespace tindrel::platform::http
