#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace tindrel::account {

// The account service answers with flat records; a reply nested deeper than this is no answer
// of the service, and refusing it as the reader reaches it keeps the reader's memory small.
inline constexpr int kDeepestAccountReplyNesting = 16;

// Reads one account-service reply as JSON. Throws nlohmann::json::parse_error for text that is
// not JSON or that nests deeper than kDeepestAccountReplyNesting.
nlohmann::json parseAccountReply(std::string_view text);

// The same, with nothing instead of an exception.
std::optional<nlohmann::json> parseAccountReplyQuietly(std::string_view text);

}  // namespace tindrel::account
