#pragma once

#include <QString>
#include <QUrl>
#include <exception>
#include <filesystem>
#include <string>

namespace tindrel::controller {

class CopiesInFlight;

// Writing a saved copy failed. The sentence is fixed by the cause; the system's error number is
// kept for the log.
class FileSaveError : public std::exception {
 public:
  static constexpr char kNoSpaceText[] = "There is not enough space to save the file there.";
  static constexpr char kNotPermittedText[] =
      "Tindrel does not have permission to save the file there.";
  static constexpr char kFailedText[] = "The file could not be saved.";

  explicit FileSaveError(int systemError);

  int systemError() const noexcept { return systemError_; }
  const std::string& errorDescription() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  int systemError_;
  std::string description_;
};

// Copies `source` to `destination`, blocking; run it on a worker thread. The copy is written to
// ".tindrel-<UUID>" beside the destination and then renamed over it, so the destination is
// always either its old content or the whole copy; the temporary file never stays behind.
// Saving a file onto itself does nothing. The copy is entered in `copies` while it runs, so a
// quit can let it finish or stop it (QuitDeadline).
// Throws FileReadError::fileReadNoSuchFile when the source cannot be opened, FileSaveError
// when writing or renaming fails.
void saveCopy(const std::filesystem::path& source, const std::filesystem::path& destination,
              CopiesInFlight& copies);
// The same for local file URLs, as the dialogs give them.
void saveCopy(const QUrl& source, const QUrl& destination, CopiesInFlight& copies);

// "Saved to <folder name>." for a copy saved at `destination`.
QString savedNotice(const std::filesystem::path& destination);
QString savedNotice(const QUrl& destination);

inline constexpr char kTemporaryCopyPrefix[] = ".tindrel-";

}  // namespace tindrel::controller
