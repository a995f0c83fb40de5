/*
 * Reads account-service replies as JSON and refuses deep nesting while the parser is still
 * running; the quiet variant wraps the throwing one, so both apply the same limit.
 */
#include "account/allowance/AccountReplyJson.h"

#include <string>

namespace tindrel::account {

using nlohmann::json;

json parseAccountReply(std::string_view text) {
  return json::parse(text, [](int depth, json::parse_event_t event, json& parsed) {
    // The outermost container starts at depth 0, so sixteen levels pass and the seventeenth
    // throws.
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= kDeepestAccountReplyNesting)
      throw json::parse_error::create(
          101, 0,
          "the reply nests deeper than " + std::to_string(kDeepestAccountReplyNesting) + " levels",
          &parsed);
    return true;
  });
}

std::optional<json> parseAccountReplyQuietly(std::string_view text) {
  try {
    return parseAccountReply(text);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

}  // namespace tindrel::account
