#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace tindrel::platform {

// The system refused to create, write or move a file or folder. It is the system's error, as
// any file step fails, and carries the folder that was being written into when it is known, so
// the user learns where Tindrel could not save rather than that it could not open something.
class FileWriteError : public std::system_error {
 public:
  FileWriteError(int systemError, const std::string& step, std::filesystem::path folder)
      : std::system_error(systemError, std::generic_category(), step), folder_(std::move(folder)) {}

  // Empty when the step did not know its folder (a change to an open file).
  const std::filesystem::path& folder() const noexcept { return folder_; }

 private:
  std::filesystem::path folder_;
};

}  // namespace tindrel::platform
