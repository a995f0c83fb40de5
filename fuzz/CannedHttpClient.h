#pragma once

// An HTTP client that answers every request with one reply made up by a fuzzer, keeping the
// promises of the real client: body limits by status, and 2xx bodies handed to a sink in
// chunks when the request has one.

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/http/HttpClient.h"

namespace tindrel::fuzzing {

// The reply's text: "<status>\n", header lines "Name: value\n", an empty line, and the body as
// the rest. Text that stops early leaves the rest empty; a status that is no number reads as 0.
inline platform::http::HttpResponse cannedReplyOf(std::string_view text) {
  platform::http::HttpResponse reply;
  const auto takeLine = [&text]() {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    return line;
  };
  const std::string_view status = takeLine();
  std::from_chars(status.data(), status.data() + status.size(), reply.status);
  while (!text.empty()) {
    const std::string_view line = takeLine();
    if (line.empty()) break;
    const std::size_t colon = std::min(line.find(':'), line.size());
    std::string_view value = line.substr(std::min(colon + 1, line.size()));
    while (value.starts_with(' ')) value.remove_prefix(1);
    reply.headers.add(std::string(line.substr(0, colon)), std::string(value));
  }
  reply.body.assign(text.begin(), text.end());
  return reply;
}

class CannedHttpClient final : public platform::http::HttpClient {
 public:
  static constexpr std::size_t kChunk = 7;

  explicit CannedHttpClient(platform::http::HttpResponse reply) : reply_(std::move(reply)) {}

  platform::http::HttpResponse send(const platform::http::HttpRequest& request,
                                    std::stop_token) override {
    const bool success = reply_.status >= 200 && reply_.status <= 299;
    const std::size_t limit = success ? request.maxBodyBytes : request.maxErrorBodyBytes;
    platform::http::HttpResponse response;
    response.status = reply_.status;
    response.headers = reply_.headers;
    if (success && request.sink) {
      for (std::size_t at = 0; at < reply_.body.size(); at += kChunk) {
        const std::size_t size = std::min(kChunk, reply_.body.size() - at);
        if (at + size > limit) throw platform::http::ReplyTooLarge();
        request.sink(platform::ByteView(reply_.body.data() + at, size));
      }
      return response;
    }
    if (reply_.body.size() > limit) throw platform::http::ReplyTooLarge();
    response.body = reply_.body;
    return response;
  }

 private:
  platform::http::HttpResponse reply_;
};

}  // namespace tindrel::fuzzing
