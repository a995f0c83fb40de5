#pragma once

#include <filesystem>
#include <string>

#include "platform/Bytes.h"

namespace tindrel::testing {

// A fresh folder under the system's temporary folder, removed with everything in it when the
// fixture goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, platform::ByteView bytes);
platform::Bytes readFile(const std::filesystem::path& path);
// Bytes that differ from position to position, so that swapped or shifted ranges show.
platform::Bytes patternBytes(std::size_t count, std::uint8_t seed = 0);
// Names of the entries of a folder (not recursive), sorted.
std::vector<std::string> entryNames(const std::filesystem::path& folder);

}  // namespace tindrel::testing
