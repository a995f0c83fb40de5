/*
 * Gives tests a private scratch folder plus helpers to fill, read and list files. The folder's
 * path is settled once in the constructor, and the destructor clears the tree, dropping errors
 * because it must not throw.
 */
#include "support/TempDir.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tindrel::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tindrel-test-XXXXXX").string();
  // mkdtemp replaces the six X characters inside `pattern` itself, so the string holds the real
  // path only after this call.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator opens a folder on the step after visiting it, so rights added now also let the
    // walk descend into it.
    if (it->is_directory(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::filesystem::path& path, platform::ByteView bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

platform::Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return platform::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

platform::Bytes patternBytes(std::size_t count, std::uint8_t seed) {
  platform::Bytes bytes(count);
  // The same count and seed give the same bytes on every run; seed 0 starts with 66.
  std::uint32_t state = 0x9E3779B9u ^ seed;
  for (auto& b : bytes) {
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short cycles,
    // the lowest eight after 256 steps.
    b = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

// A folder that can't be opened gives an empty list, not an exception. Sorting is needed because
// directory order is unspecified.
std::vector<std::string> entryNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tindrel::testing
