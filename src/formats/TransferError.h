#pragma once

#include <exception>
#include <string>

namespace tindrel::formats {

// A failed transfer step, with the sentence the user reads. Thrown by the transfer functions
// and compared by value in tests and callers.
class TransferError : public std::exception {
 public:
  enum class Kind { message, invalidPackage, incomplete, filename, unsupportedPackage };

  // Sentences that this layer puts into `message`.
  static constexpr char kUnreadableSource[] = "Choose a regular file that Tindrel can read.";
  static constexpr char kSourceChanged[] =
      "The source file changed during preparation. Choose the completed copy and try again.";
  static constexpr char kBadPairCode[] = "Paste the full pairing code from the receiving device.";

  static TransferError message(std::string text);
  static TransferError invalidPackage();
  static TransferError incomplete();
  static TransferError filename();
  static TransferError unsupportedPackage();

  Kind kind() const noexcept { return kind_; }
  // The user's text: the carried text for `message`, the fixed sentence otherwise.
  const std::string& errorDescription() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const TransferError& a, const TransferError& b) {
    return a.kind_ == b.kind_ && a.description_ == b.description_;
  }

 private:
  TransferError(Kind kind, std::string description);

  Kind kind_;
  std::string description_;
};

}  // namespace tindrel::formats
