#pragma once

// A whole-tree reference reader of the inbox listing, for checking the in-place reader against:
// the records' rules applied to a fully parsed tree. Keys not named are ignored; a missing
// required key, another JSON type or an integer that does not fit refuses the reply.
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/RelayRecords.h"
#include "platform/Bytes.h"

namespace tindrel::testing {

struct WholeTreeInbox {
  std::optional<std::vector<core::RemoteFile>> files;  // none: the reply is refused
  // False when the tree reader refused for a reason of its own that the in-place reader need not
  // share: a number too large for any type the tree can hold.
  bool comparable = true;
};

inline WholeTreeInbox decodeWholeTreeInbox(platform::ByteView reply) {
  using nlohmann::json;
  json tree;
  try {
    tree = json::parse(reply.begin(), reply.end(), [](int depth, json::parse_event_t event, json&) {
      if ((event == json::parse_event_t::object_start ||
           event == json::parse_event_t::array_start) &&
          depth >= core::kDeepestRelayNesting)
        throw std::runtime_error("too deep");
      return true;
    });
  } catch (const json::out_of_range&) {
    return {std::nullopt, false};
  } catch (const std::exception&) {
    return {};
  }
  if (!tree.is_object() || !tree.contains("files") || !tree["files"].is_array()) return {};
  const auto int64Of = [](const json& value) -> std::optional<std::int64_t> {
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
      return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
  };
  std::vector<core::RemoteFile> files;
  for (const json& entry : tree["files"]) {
    if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string() ||
        !entry.contains("size") || !entry.contains("uploaded"))
      return {};
    core::RemoteFile file;
    file.id = entry["id"].get<std::string>();
    const auto size = int64Of(entry["size"]);
    const auto uploaded = int64Of(entry["uploaded"]);
    if (!size || !uploaded) return {};
    file.size = *size;
    file.uploaded = *uploaded;
    if (entry.contains("complete") && !entry["complete"].is_null()) {
      if (!entry["complete"].is_boolean()) return {};
      file.complete = entry["complete"].get<bool>();
    }
    if (entry.contains("direction") && !entry["direction"].is_null()) {
      if (!entry["direction"].is_string()) return {};
      file.direction = entry["direction"].get<std::string>();
    }
    files.push_back(std::move(file));
  }
  return {std::move(files), true};
}

}  // namespace tindrel::testing
