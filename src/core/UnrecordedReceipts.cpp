#include "core/UnrecordedReceipts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>

#include "formats/FileUtilities.h"
#include "formats/Uuid.h"
#include "platform/FileHandle.h"

namespace tindrel::core {

namespace fs = std::filesystem;

void UnrecordedReceipts::add(const fs::path& restored) {
  std::string record = restored.string();
  record.push_back('\0');
  std::lock_guard lock(mutex_);
  platform::FileHandle out(
      ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out.isOpen()) {
    throw std::system_error(errno, std::generic_category(), "open " + file_.string());
  }
  out.writeAll(
      platform::ByteView(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()));
  out.close();
}

std::vector<fs::path> UnrecordedReceipts::list() const {
  std::lock_guard lock(mutex_);
  return listLocked();
}

std::vector<fs::path> UnrecordedReceipts::listLocked() const {
  std::vector<fs::path> paths;
  std::error_code error;
  const auto size = fs::file_size(file_, error);
  if (error || size > kReadLimit) return paths;
  std::ifstream in(file_, std::ios::binary);
  if (!in) return paths;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  for (std::size_t end = bytes.find('\0'); end != std::string::npos;
       start = end + 1, end = bytes.find('\0', start)) {
    if (end > start) paths.emplace_back(bytes.substr(start, end - start));
  }
  return paths;
}

void UnrecordedReceipts::forget(const std::vector<fs::path>& recorded) noexcept {
  try {
    std::lock_guard lock(mutex_);
    const std::vector<fs::path> kept = listLocked();
    if (kept.empty()) return;
    const std::set<fs::path> gone(recorded.begin(), recorded.end());
    std::string left;
    for (const fs::path& path : kept) {
      if (gone.count(path)) continue;
      left += path.string();
      left.push_back('\0');
    }
    if (left.empty()) {
      formats::removeItemQuietly(file_);
      return;
    }
    // Written beside the list and moved over it, so a kill leaves the old list or the new one.
    const fs::path staged =
        file_.parent_path() / ("." + file_.filename().string() + "-" + formats::newUuidHex());
    {
      std::ofstream out(staged, std::ios::binary | std::ios::trunc);
      out << left;
      out.flush();
      if (!out) {
        formats::removeItemQuietly(staged);
        return;
      }
    }
    std::error_code error;
    fs::rename(staged, file_, error);
    if (error) formats::removeItemQuietly(staged);
  } catch (...) {
    // Only allocation can throw here; what stays is offered again at the next start.
  }
}

}  // namespace tindrel::core
