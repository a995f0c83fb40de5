#include "controller/UserText.h"

#include <filesystem>
#include <system_error>

#include "account/allowance/MacAllowance.h"
#include "controller/WirelessPlanRequired.h"
#include "controller/files/FileReadError.h"
#include "controller/files/SaveCopy.h"
#include "formats/Cancellation.h"
#include "formats/TransferError.h"
#include "lan/LANError.h"

namespace tindrel::controller {

namespace {

// A file the controller could not read reads as the file errors do.
QString fileSystemText(const std::filesystem::filesystem_error& error) {
  const std::error_code code = error.code();
  if (code == std::errc::no_such_file_or_directory)
    return QString::fromUtf8(FileReadError::kNoSuchFileText);
  if (code == std::errc::file_too_large || code == std::errc::value_too_large)
    return QString::fromUtf8(FileReadError::kTooLargeText);
  return QString::fromUtf8(FileReadError::kUnknownText);
}

}  // namespace

QString userText(const std::exception_ptr& failure) {
  if (!failure) return kFallbackText;
  try {
    std::rethrow_exception(failure);
  } catch (const formats::TransferError& error) {
    return QString::fromStdString(error.errorDescription());
  } catch (const lan::LANError& error) {
    const std::string_view text = error.errorDescription();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  } catch (const account::MacAllowanceError& error) {
    return error.errorDescription();
  } catch (const WirelessPlanRequired& error) {
    return QString::fromUtf8(error.errorDescription());
  } catch (const FileReadError& error) {
    return QString::fromStdString(error.errorDescription());
  } catch (const FileSaveError& error) {
    return QString::fromStdString(error.errorDescription());
  } catch (const formats::CancellationError&) {
    return kStoppedText;
  } catch (const std::filesystem::filesystem_error& error) {
    return fileSystemText(error);
  } catch (...) {
    return kFallbackText;
  }
}

bool isCancellation(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const formats::CancellationError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tindrel::controller
