#pragma once

#include <exception>
#include <string>

namespace tindrel::controller {

// A local file the transfer model could not read: gone, unreadable, or too large to count.
// Carries a fixed sentence for the user; callers compare by value.
class FileReadError : public std::exception {
 public:
  enum class Kind { fileReadUnknown, fileReadTooLarge, fileReadNoSuchFile };

  static constexpr char kUnknownText[] = "The file could not be read.";
  static constexpr char kTooLargeText[] = "The file is too large for Tindrel to read.";
  static constexpr char kNoSuchFileText[] =
      "The file could not be found. It may have been moved or deleted.";
  static constexpr char kSelectionChangedText[] =
      "A selected file changed. Select the files again before sending.";

  static FileReadError fileReadUnknown();
  static FileReadError fileReadTooLarge();
  static FileReadError fileReadNoSuchFile();
  // The files chosen to send changed between counting and sending.
  static FileReadError selectionChanged();

  Kind kind() const noexcept { return kind_; }
  const std::string& errorDescription() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const FileReadError& a, const FileReadError& b) {
    return a.kind_ == b.kind_ && a.description_ == b.description_;
  }

 private:
  FileReadError(Kind kind, std::string description);

  Kind kind_;
  std::string description_;
};

}  // namespace tindrel::controller
