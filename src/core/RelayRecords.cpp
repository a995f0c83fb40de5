#include "core/RelayRecords.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace tindrel::core {
namespace {

using nlohmann::json;

// Refuses nesting past the limit as the parser reaches it, before it builds the deeper values.
bool withinNesting(int depth, json::parse_event_t event, json&) {
  if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
      depth >= kDeepestRelayNesting)
    throw RelayDecodingError("The reply nests deeper than " + std::to_string(kDeepestRelayNesting) +
                             " levels.");
  return true;
}

json parseObject(platform::ByteView body) {
  json value;
  try {
    value = json::parse(body.begin(), body.end(), withinNesting);
  } catch (const json::exception& error) {
    throw RelayDecodingError(error.what());
  }
  if (!value.is_object()) throw RelayDecodingError("The reply is not a JSON object.");
  return value;
}

const json& required(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) throw RelayDecodingError(std::string("Missing key \"") + key + "\".");
  return *found;
}

// Absent and null read alike, as optional fields of the relay's records are sometimes sent as null.
const json* optional(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

std::string stringValue(const json& value, const char* key) {
  if (!value.is_string())
    throw RelayDecodingError(std::string("Key \"") + key + "\" is not a string.");
  return value.get<std::string>();
}

bool boolValue(const json& value, const char* key) {
  if (!value.is_boolean())
    throw RelayDecodingError(std::string("Key \"") + key + "\" is not a boolean.");
  return value.get<bool>();
}

std::int64_t int64Value(const json& value, const char* key) {
  if (value.is_number_unsigned()) {
    // nlohmann keeps non-negative integers unsigned, so the 64-bit signed limit is checked here.
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw RelayDecodingError(std::string("Key \"") + key + "\" does not fit 64 bits.");
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  throw RelayDecodingError(std::string("Key \"") + key + "\" is not an integer.");
}

RemoteFile remoteFileOf(const json& object) {
  if (!object.is_object()) throw RelayDecodingError("A file is not a JSON object.");
  RemoteFile file;
  file.id = stringValue(required(object, "id"), "id");
  file.size = int64Value(required(object, "size"), "size");
  file.uploaded = int64Value(required(object, "uploaded"), "uploaded");
  if (const json* complete = optional(object, "complete"))
    file.complete = boolValue(*complete, "complete");
  if (const json* direction = optional(object, "direction"))
    file.direction = stringValue(*direction, "direction");
  return file;
}

platform::Bytes bytesOf(const json& value) {
  // A name that is not valid UTF-8 still goes out, with U+FFFD in place of the bad bytes.
  const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  return platform::Bytes(text.begin(), text.end());
}

}  // namespace

std::string relayTextForUser(std::string_view text) {
  if (text.size() <= kLongestRelayText) return std::string(text);
  std::size_t end = kLongestRelayText;
  // Never split a UTF-8 sequence: step back over continuation bytes to the start of the
  // character that would be cut.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "\u2026";
}

AccessResponse decodeAccessResponse(platform::ByteView body) {
  const json object = parseObject(body);
  return {stringValue(required(object, "key"), "key")};
}

CreateResponse decodeCreateResponse(platform::ByteView body) {
  const json object = parseObject(body);
  return {stringValue(required(object, "id"), "id"), stringValue(required(object, "key"), "key"),
          stringValue(required(object, "joinCode"), "joinCode")};
}

RemoteFile decodeRemoteFile(platform::ByteView body) { return remoteFileOf(parseObject(body)); }

InboxResponse decodeInboxResponse(platform::ByteView body) {
  // An inbox may list half a million files: each is read into its record as soon as the parser
  // has it, and its JSON dropped, so the reply's whole tree is never held at once.
  InboxResponse inbox;
  std::string topKey;
  bool inFiles = false;
  json object;
  try {
    object = json::parse(body.begin(), body.end(),
                         [&](int depth, json::parse_event_t event, json& parsed) {
                           withinNesting(depth, event, parsed);
                           using Event = json::parse_event_t;
                           if (depth == 1 && event == Event::key) {
                             topKey = parsed.get<std::string>();
                           } else if (depth == 1 && event == Event::array_start) {
                             inFiles = topKey == "files";
                             // A repeated key counts as its last value.
                             if (inFiles) inbox.files.clear();
                           } else if (depth == 1 && event == Event::array_end) {
                             inFiles = false;
                           } else if (depth == 2 && inFiles && event == Event::object_end) {
                             inbox.files.push_back(remoteFileOf(parsed));
                             return false;
                           }
                           return true;
                         });
  } catch (const json::exception& error) {
    throw RelayDecodingError(error.what());
  }
  if (!object.is_object()) throw RelayDecodingError("The reply is not a JSON object.");
  const json& files = required(object, "files");
  if (!files.is_array()) throw RelayDecodingError("Key \"files\" is not an array.");
  // What is left in the array is every element that was not an object.
  if (!files.empty()) throw RelayDecodingError("A file is not a JSON object.");
  return inbox;
}

RelayError decodeRelayError(platform::ByteView body) {
  const json object = parseObject(body);
  return {stringValue(required(object, "error"), "error")};
}

platform::Bytes encodeCreateRequest(std::string_view platformWord) {
  return bytesOf({{"name", "Tindrel pair"}, {"mode", "paired"}, {"platform", platformWord}});
}

platform::Bytes encodeJoinRequest(std::string_view joinToken, std::string_view platformWord) {
  return bytesOf({{"code", joinToken}, {"platform", platformWord}});
}

platform::Bytes encodeAnnounceRequest(std::string_view name, std::int64_t size) {
  return bytesOf({{"name", name}, {"size", size}});
}

}  // namespace tindrel::core
