#pragma once

// Included by the HTTPS doubles, after <httplib.h>.
#include <nlohmann/json.hpp>

namespace tindrel::testing {

inline void replyJson(httplib::Response& response, int status, const nlohmann::json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

}  // namespace tindrel::testing
