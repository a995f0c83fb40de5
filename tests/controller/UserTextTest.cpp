#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "account/allowance/MacAllowance.h"
#include "controller/UserText.h"
#include "controller/WirelessPlanRequired.h"
#include "controller/files/FileReadError.h"
#include "controller/files/SaveCopy.h"
#include "formats/Cancellation.h"
#include "formats/TransferError.h"
#include "lan/LANError.h"

namespace tindrel::controller {
namespace {

TEST(UserTextTest, EveryFailureGetsItsFixedTextAndNothingElseLeaksThrough) {
  struct Case {
    const char* name;
    std::exception_ptr failure;
    QString text;
    bool cancellation;
  };
  const Case cases[] = {
      {"transfer error", std::make_exception_ptr(formats::TransferError::message("Relay said no.")),
       QStringLiteral("Relay said no."), false},
      {"local-network error", std::make_exception_ptr(lan::LANError::pinRejected()),
       QString::fromUtf8(lan::LANError::pinRejected().errorDescription().data()), false},
      {"allowance error",
       std::make_exception_ptr(
           account::MacAllowanceError(account::MacAllowanceError::Kind::unavailable)),
       QStringLiteral("Couldn’t verify wireless allowance. Check your internet connection or "
                      "transfer with a cable."),
       false},
      {"no verified account", std::make_exception_ptr(WirelessPlanRequired()),
       QStringLiteral("Verify your Tindrel account link to use Wi-Fi transfers."), false},
      {"missing file",
       std::make_exception_ptr(std::filesystem::filesystem_error(
           "stat", std::make_error_code(std::errc::no_such_file_or_directory))),
       QString::fromUtf8(FileReadError::kNoSuchFileText), false},
      {"file error", std::make_exception_ptr(FileReadError::selectionChanged()),
       QStringLiteral("A selected file changed. Select the files again before sending."), false},
      {"save error", std::make_exception_ptr(FileSaveError(EACCES)),
       QString::fromUtf8(FileSaveError::kNotPermittedText), false},
      {"cancelled", std::make_exception_ptr(formats::CancellationError()),
       QStringLiteral("Transfer stopped."), true},
      // An internal message is never shown.
      {"anything else", std::make_exception_ptr(std::runtime_error("vector::_M_range_check")),
       kFallbackText, false},
      {"not an exception", std::make_exception_ptr(42), kFallbackText, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(userText(c.failure), c.text);
    EXPECT_EQ(isCancellation(c.failure), c.cancellation);
  }
}

}  // namespace
}  // namespace tindrel::controller
