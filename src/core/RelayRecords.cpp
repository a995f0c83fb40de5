/*
 * Turns relay replies from JSON bytes into record structs, and request fields into compact JSON
 * bodies. Single-record replies are parsed whole by parseObject, then picked apart by required,
 * optional and the typed readers. The inbox goes through JsonScanner in one pass instead, and each
 * file is offered to the filter before the next is read. Both paths apply the same rules for
 * missing keys, nulls and integers, and report a broken rule as RelayDecodingError, so a rule
 * changed in one has to change in the other.
 */
#include "core/RelayRecords.h"

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/JsonScanner.h"

namespace tindrel::core {
namespace {

using nlohmann::json;

// Refuses nesting past the limit as the parser reaches it, before it builds the deeper values.
bool withinNesting(int depth, json::parse_event_t event, json&) {
  // The depth counts the containers already open, so the outermost one arrives with 0. With a
  // limit of 32, depths 0 to 31 pass and the thirty-third level throws.
  if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
      depth >= kDeepestRelayNesting)
    throw RelayDecodingError("The reply nests deeper than " + std::to_string(kDeepestRelayNesting) +
                             " levels.");
  // False would make the parser drop the value silently instead of keeping it.
  return true;
}

json parseObject(platform::ByteView body) {
  json value;
  try {
    // The error thrown by withinNesting is no json::exception, so it passes the catch below with
    // its own text.
    value = json::parse(body.begin(), body.end(), withinNesting);
  } catch (const json::exception& error) {
    throw RelayDecodingError(error.what());
  }
  if (!value.is_object()) throw RelayDecodingError("The reply is not a JSON object.");
  return value;
}

// The result points into `object`, which must outlive it. A key holding null counts as present
// here and fails in the typed reader instead.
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
  // This test has to come first, because is_number_integer is also true for unsigned values.
  // Without it 9223372036854775808 would skip the limit check and turn negative.
  if (value.is_number_unsigned()) {
    // nlohmann keeps non-negative integers unsigned, so the 64-bit signed limit is checked here.
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw RelayDecodingError(std::string("Key \"") + key + "\" does not fit 64 bits.");
    return static_cast<std::int64_t>(number);
  }
  // Only integers written with a minus sign get here. 5.0 is held as a floating-point number and
  // falls through to the error.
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

// The last value of each key a file record reads; a repeated key counts as its last value.
struct FileFields {
  // An empty field means that the key did not occur. A null is stored like any other value, so
  // requiredField lets it through to the type check, while optionalField treats it as absent.
  std::optional<JsonScanner::Value> id;
  std::optional<JsonScanner::Value> size;
  std::optional<JsonScanner::Value> uploaded;
  std::optional<JsonScanner::Value> complete;
  std::optional<JsonScanner::Value> direction;
};

const JsonScanner::Value& requiredField(const std::optional<JsonScanner::Value>& field,
                                        const char* key) {
  if (!field) throw RelayDecodingError(std::string("Missing key \"") + key + "\".");
  return *field;
}

// Absent and null read alike, as in the records decoded whole.
const JsonScanner::Value* optionalField(const std::optional<JsonScanner::Value>& field) {
  if (!field || field->kind == JsonScanner::Kind::null) return nullptr;
  return &*field;
}

std::string scannedString(const JsonScanner::Value& value, const char* key) {
  if (value.kind != JsonScanner::Kind::string)
    throw RelayDecodingError(std::string("Key \"") + key + "\" is not a string.");
  return JsonScanner::unescaped(value.text);
}

// As a DOM parser reads numbers: with a point or an exponent, or past 64 bits, it is no integer.
std::int64_t scannedInt64(const JsonScanner::Value& value, const char* key) {
  const auto notInteger = [key] {
    return RelayDecodingError(std::string("Key \"") + key + "\" is not an integer.");
  };
  // from_chars stops at the first character it cannot use and still reports success, so without
  // this test 1.5 would be read as 1.
  if (value.kind != JsonScanner::Kind::number ||
      value.text.find_first_of(".eE") != std::string_view::npos)
    throw notInteger();
  const char* const first = value.text.data();
  const char* const last = first + value.text.size();
  // Negative numbers are read as signed, so the lowest 64-bit value still fits. One below it is
  // out of range and is reported as no integer.
  if (value.text.front() == '-') {
    std::int64_t number = 0;
    if (std::from_chars(first, last, number).ec != std::errc()) throw notInteger();
    return number;
  }
  std::uint64_t number = 0;
  // 18446744073709551616 overflows the unsigned read and fails here as no integer;
  // 9223372036854775808 is read, then fails the signed limit below.
  if (std::from_chars(first, last, number).ec != std::errc()) throw notInteger();
  if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    throw RelayDecodingError(std::string("Key \"") + key + "\" does not fit 64 bits.");
  return static_cast<std::int64_t>(number);
}

// One file object, its opening brace next; two arrays or objects are open around it.
RemoteFile readFile(JsonScanner& reply) {
  constexpr int kFileDepth = 2;
  reply.checkDepth(kFileDepth);
  reply.expect('{');
  FileFields fields;
  if (!reply.take('}')) {
    do {
      const std::string_view key = reply.key();
      // Values are only noted here and their types are checked after the closing brace, so a wrong
      // value followed by a good one under the same key does no harm: "size":"x" and then "size":5
      // gives 5.
      const JsonScanner::Value value = reply.skipValue(kFileDepth + 1);
      if (JsonScanner::reads(key, "id"))
        fields.id = value;
      else if (JsonScanner::reads(key, "size"))
        fields.size = value;
      else if (JsonScanner::reads(key, "uploaded"))
        fields.uploaded = value;
      else if (JsonScanner::reads(key, "complete"))
        fields.complete = value;
      else if (JsonScanner::reads(key, "direction"))
        fields.direction = value;
    } while (reply.take(','));
    reply.expect('}');
  }
  const JsonScanner::Value& id = requiredField(fields.id, "id");
  // Checked ahead of the size so that a record with several faults reports the same one first as
  // remoteFileOf does. The string itself is built last, once the other fields have passed.
  if (id.kind != JsonScanner::Kind::string) throw RelayDecodingError("Key \"id\" is not a string.");
  RemoteFile file;
  file.size = scannedInt64(requiredField(fields.size, "size"), "size");
  file.uploaded = scannedInt64(requiredField(fields.uploaded, "uploaded"), "uploaded");
  if (const JsonScanner::Value* complete = optionalField(fields.complete)) {
    if (complete->kind != JsonScanner::Kind::boolean)
      throw RelayDecodingError("Key \"complete\" is not a boolean.");
    file.complete = complete->text == "true";
  }
  if (const JsonScanner::Value* direction = optionalField(fields.direction))
    file.direction = scannedString(*direction, "direction");
  file.id = scannedString(id, "id");
  return file;
}

// The value of "files", its first byte next.
void readFiles(JsonScanner& reply, std::vector<RemoteFile>& files, const InboxFileFilter& keep) {
  if (reply.peek() != '[') throw RelayDecodingError("Key \"files\" is not an array.");
  reply.checkDepth(1);
  reply.expect('[');
  if (reply.take(']')) return;
  do {
    // This runs again after each comma, so a trailing comma before the closing bracket is refused
    // here too.
    if (reply.peek() != '{') throw RelayDecodingError("A file is not a JSON object.");
    RemoteFile file = readFile(reply);
    // The filter sees the complete record before it is moved into the list. An exception from it
    // ends the whole decoding.
    if (!keep || keep(file)) files.push_back(std::move(file));
  } while (reply.take(','));
  reply.expect(']');
}

platform::Bytes bytesOf(const json& value) {
  // A name that is not valid UTF-8 still goes out, with U+FFFD in place of the bad bytes.
  const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  return platform::Bytes(text.begin(), text.end());
}

}  // namespace

std::string relayTextForUser(std::string_view text) {
  // The limit applies to the text that is kept; the ellipsis comes on top of it.
  if (text.size() <= kLongestRelayText) return std::string(text);
  std::size_t end = kLongestRelayText;
  // Never split a UTF-8 sequence: step back over continuation bytes to the start of the
  // character that would be cut.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  // text[end] is the first byte dropped. If a three-byte character fills bytes 198 to 200, the
  // loop steps from 200 back to 198 and the whole character goes.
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

InboxResponse decodeInboxResponse(platform::ByteView body, const InboxFileFilter& keep) {
  JsonScanner reply(body, kDeepestRelayNesting);
  if (reply.peek() != '{') {
    // The value is read to its end first, so malformed JSON is reported as such, and only
    // well-formed JSON of another type gets the message below. parseObject reports in the same
    // order.
    reply.skipValue(0);
    reply.expectEnd();
    throw RelayDecodingError("The reply is not a JSON object.");
  }
  reply.expect('{');
  InboxResponse inbox;
  bool listed = false;
  if (!reply.take('}')) {
    do {
      if (JsonScanner::reads(reply.key(), "files")) {
        // A repeated key counts as its last value.
        inbox.files.clear();
        // For a repeated key the filter has already been called with the files of the earlier
        // list, so a filter that counts or remembers sees both lists.
        readFiles(reply, inbox.files, keep);
        listed = true;
      } else {
        reply.skipValue(1);
      }
    } while (reply.take(','));
    reply.expect('}');
  }
  // Anything but the end after the object refuses the reply, although the filter has run by then.
  // Its calls alone do not mean that the reply was accepted.
  reply.expectEnd();
  // The flag tells a missing key from a list that is empty or whose files were all filtered out;
  // both of those are valid.
  if (!listed) throw RelayDecodingError("Missing key \"files\".");
  return inbox;
}

RelayError decodeRelayError(platform::ByteView body) {
  const json object = parseObject(body);
  return {stringValue(required(object, "error"), "error")};
}

platform::Bytes encodeCreateRequest(std::string_view platformWord) {
  // The json library makes an object of a braced list when every element is a pair that starts
  // with a string.
  return bytesOf({{"name", "Tindrel pair"}, {"mode", "paired"}, {"platform", platformWord}});
}

platform::Bytes encodeJoinRequest(std::string_view joinToken, std::string_view platformWord) {
  return bytesOf({{"code", joinToken}, {"platform", platformWord}});
}

platform::Bytes encodeAnnounceRequest(std::string_view name, std::int64_t size) {
  return bytesOf({{"name", name}, {"size", size}});
}

}  // namespace tindrel::core
