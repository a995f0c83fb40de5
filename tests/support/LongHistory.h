#pragma once

#include <cstddef>
#include <string>

namespace tindrel::testing {

// The id of the one entry of longHistory.
inline constexpr char kLongHistoryEntryId[] = "00000000-0000-4000-8000-000000000001";

// The text of a history file with one entry, a cable receive, that names `count` files
// "/received/f0" on: what a long time of receiving builds, and what takes a worker about a second
// to encode and write. Made as text, so even half a million names cost a test little.
inline std::string longHistory(int count) {
  std::string names;
  std::string files;
  names.reserve(std::size_t(count) * 12);
  files.reserve(std::size_t(count) * 30);
  for (int i = 0; i < count; ++i) {
    const std::string name = "f" + std::to_string(i);
    names += (i ? ",\"" : "\"") + name + "\"";
    files += (i ? ",\"file:///received/" : "\"file:///received/") + name + "\"";
  }
  return std::string(R"([{"id":")") + kLongHistoryEntryId +
         R"(","date":780000000,"method":"Cable","direction":"Receive","names":[)" + names +
         R"(],"files":[)" + files + "]}]";
}

}  // namespace tindrel::testing
