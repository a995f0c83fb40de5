#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"

namespace tindrel::core {

// The longest text from the relay, or about its reply, that reaches the user: a sentence. A reply
// can carry a text of any length, and a notice of a million characters helps nobody.
inline constexpr std::size_t kLongestRelayText = 200;

// `text` cut to kLongestRelayText bytes at a character boundary, with an ellipsis when cut.
std::string relayTextForUser(std::string_view text);

// How deep a relay reply may nest arrays and objects; the records themselves need three levels.
inline constexpr int kDeepestRelayNesting = 32;

// A relay reply that is not the record asked for: not JSON, nested too deep, a required key
// missing, a value of another JSON type or an integer out of range. The text is the decoder's
// own, cut to a sentence, because the part upload reports it.
class RelayDecodingError : public std::runtime_error {
 public:
  explicit RelayDecodingError(std::string_view detail)
      : std::runtime_error(relayTextForUser(detail)) {}
};

struct AccessResponse {
  std::string key;
};

struct CreateResponse {
  std::string id;
  std::string key;
  std::string joinCode;
};

struct RemoteFile {
  std::string id;
  std::int64_t size = 0;
  std::int64_t uploaded = 0;
  std::optional<bool> complete;
  std::optional<std::string> direction;

  friend bool operator==(const RemoteFile&, const RemoteFile&) = default;
};

struct InboxResponse {
  std::vector<RemoteFile> files;
};

struct RelayError {
  std::string error;
};

// Strict decoders: keys not named are ignored; an optional key holding null counts as absent.
// Each throws RelayDecodingError.
AccessResponse decodeAccessResponse(platform::ByteView body);
CreateResponse decodeCreateResponse(platform::ByteView body);
RemoteFile decodeRemoteFile(platform::ByteView body);
// The inbox is read in place, value by value: each file is decoded and handed to `keep` as soon as
// it is read, and only those it keeps are held; `keep` may also throw to refuse the whole reply.
// Values outside "files" are checked and stepped over without being built, and an element of
// "files" that is not an object fails the reply as soon as it starts. So however the reply is
// shaped, reading it holds no more than the files kept. Without `keep`, every file is kept.
using InboxFileFilter = std::function<bool(const RemoteFile&)>;
InboxResponse decodeInboxResponse(platform::ByteView body, const InboxFileFilter& keep = {});
RelayError decodeRelayError(platform::ByteView body);

// Compact JSON request bodies.
platform::Bytes encodeCreateRequest(std::string_view platformWord);
platform::Bytes encodeJoinRequest(std::string_view joinToken, std::string_view platformWord);
platform::Bytes encodeAnnounceRequest(std::string_view name, std::int64_t size);

}  // namespace tindrel::core
