#include "controller/UserText.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "account/allowance/MacAllowance.h"
#include "account/link/DeviceLinkRecords.h"
#include "controller/WirelessPlanRequired.h"
#include "controller/files/FileReadError.h"
#include "controller/files/SaveCopy.h"
#include "core/RelayRecords.h"
#include "formats/Cancellation.h"
#include "formats/FileWriteError.h"
#include "formats/TransferError.h"
#include "lan/LANError.h"
#include "platform/http/HttpClient.h"
#include "platform/keychain/Keychain.h"

namespace tindrel::controller {

namespace {

QString fromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// What a failed file step says, by its cause: without the file's name, and naming it ("%1")
// when the error knows which file it was and the cause is the file's. A creation, write or move
// says what went wrong with saving instead where its cause has words of its own for that (the
// `saving` texts), naming the folder it was writing into ("%1") when the error knows it; other
// causes read the same for both.
struct FileErrorText {
  std::errc cause;
  const char* text;
  const char* named;
  const char* savingText = nullptr;
  const char* savingNamed = nullptr;
};

// Which way the failed step went.
enum class FileStep { reading, saving };

constexpr char kNoSuchNamedFile[] =
    "The file “%1” could not be found. It may have been moved or deleted.";
constexpr char kNoPermissionNamed[] = "Tindrel does not have permission to open “%1”.";
constexpr char kTooLargeNamed[] = "The file “%1” is too large for Tindrel to read.";
constexpr char kUnreadableNamed[] = "The file “%1” could not be read.";
constexpr char kNoSpace[] = "There is not enough space on the disk. Free some space and try again.";
constexpr char kNoPermission[] = "Tindrel does not have permission to open the file.";
constexpr char kCannotSave[] =
    "Tindrel cannot save the file. Check that you can write to its folder.";
constexpr char kCannotSaveNamed[] =
    "Tindrel cannot save files in “%1”. Check that you can write to that folder.";
constexpr char kNotSaved[] = "The file could not be saved.";

constexpr FileErrorText kFileErrorTexts[] = {
    {std::errc::no_such_file_or_directory, FileReadError::kNoSuchFileText, kNoSuchNamedFile},
    // Saving: a file stands where the folder must be.
    {std::errc::not_a_directory, FileReadError::kNoSuchFileText, kNoSuchNamedFile, kCannotSave,
     kCannotSaveNamed},
    {std::errc::permission_denied, kNoPermission, kNoPermissionNamed, kCannotSave,
     kCannotSaveNamed},
    {std::errc::operation_not_permitted, kNoPermission, kNoPermissionNamed, kCannotSave,
     kCannotSaveNamed},
    {std::errc::read_only_file_system, kNoPermission, kNoPermissionNamed, kCannotSave,
     kCannotSaveNamed},
    // Running out of space is about the disk, whichever file was being written.
    {std::errc::no_space_on_device, kNoSpace, nullptr},
    {std::errc::file_too_large, FileReadError::kTooLargeText, kTooLargeNamed, kNotSaved},
    {std::errc::value_too_large, FileReadError::kTooLargeText, kTooLargeNamed, kNotSaved},
    {std::errc::io_error, FileReadError::kUnknownText, kUnreadableNamed, kNotSaved},
    {std::errc::is_a_directory, FileReadError::kUnknownText, kUnreadableNamed, kNotSaved},
    {std::errc::filename_too_long, FileReadError::kUnknownText, kUnreadableNamed, kNotSaved},
    {std::errc::too_many_symbolic_link_levels, FileReadError::kUnknownText, kUnreadableNamed,
     kNotSaved},
    {std::errc::too_many_files_open, FileReadError::kUnknownText, kUnreadableNamed, kNotSaved},
};

// `place`: the file read (named by its name), or the folder saved into (named in full, since
// the folders Tindrel saves into are not ones the user chose or can tell by name alone); empty
// when unknown.
std::optional<QString> knownFileErrorText(const std::error_code& code, FileStep step,
                                          const std::filesystem::path& place) {
  // Quota exhaustion has no portable errc of its own.
  const bool quota =
      (code.category() == std::generic_category() || code.category() == std::system_category()) &&
      code.value() == EDQUOT;
  for (const FileErrorText& row : kFileErrorTexts) {
    if (code != row.cause && !(quota && row.cause == std::errc::no_space_on_device)) continue;
    if (step == FileStep::saving && row.savingText) {
      if (place.empty() || !row.savingNamed) return QString::fromUtf8(row.savingText);
      return QString::fromUtf8(row.savingNamed).arg(fromUtf8(place.string()));
    }
    if (step == FileStep::saving || place.filename().empty() || !row.named) {
      return QString::fromUtf8(row.text);
    }
    return QString::fromUtf8(row.named).arg(fromUtf8(place.filename().string()));
  }
  return std::nullopt;
}

// The fallback followed by the system's own words for the cause, as the platform words an
// error it has no sentence of its own for. Never the error's what(): that names the failing
// step and its arguments.
QString withCause(const std::error_code& code) {
  if (!code) return kFallbackText;
  const std::string cause = code.message();
  if (cause.empty()) return kFallbackText;
  return kFallbackText + QLatin1Char(' ') + fromUtf8(cause);
}

// Any error of the file system is about a file, so it always reads as one.
QString fileSystemText(const std::filesystem::filesystem_error& error) {
  if (auto known = knownFileErrorText(error.code(), FileStep::reading, error.path1())) {
    return *known;
  }
  if (error.path1().filename().empty()) return QString::fromUtf8(FileReadError::kUnknownText);
  return QString::fromUtf8(kUnreadableNamed).arg(fromUtf8(error.path1().filename().string()));
}

// Every error type an operation can end with, and its text; the first that matches wins.
QString textOf(const std::exception_ptr& failure) {
  if (!failure) return kFallbackText;
  try {
    std::rethrow_exception(failure);
  } catch (const formats::CancellationError&) {
    return kStoppedText;
  } catch (const platform::http::Cancelled&) {
    return kStoppedText;
  } catch (const formats::TransferError& error) {
    return fromUtf8(error.errorDescription());
  } catch (const lan::LANError& error) {
    return fromUtf8(error.errorDescription());
  } catch (const core::RelayDecodingError& error) {
    // The relay's reply did not decode; the decoder says what was wrong with it.
    return fromUtf8(error.what());
  } catch (const platform::http::HttpTransportError& error) {
    // The transport's own description ("Couldn't connect to server").
    return fromUtf8(error.what());
  } catch (const account::MacAllowanceError& error) {
    return error.errorDescription();
  } catch (const account::DeviceLinkFailure&) {
    // Met here only under an allowance call, whose failure the user knows by its own text.
    return account::MacAllowanceError(account::MacAllowanceError::Kind::unavailable)
        .errorDescription();
  } catch (const account::AllowanceDecodingError&) {
    return account::MacAllowanceError(account::MacAllowanceError::Kind::unavailable)
        .errorDescription();
  } catch (const WirelessPlanRequired& error) {
    return QString::fromUtf8(error.errorDescription());
  } catch (const FileReadError& error) {
    return fromUtf8(error.errorDescription());
  } catch (const FileSaveError& error) {
    return fromUtf8(error.errorDescription());
  } catch (const platform::keychain::KeychainError&) {
    // The keyring's own message is a developer's message (a D-Bus error, "Prompt dismissed").
    return kKeyringText;
  } catch (const std::filesystem::filesystem_error& error) {
    return fileSystemText(error);
  } catch (const formats::FileWriteError& error) {
    if (auto known = knownFileErrorText(error.code(), FileStep::saving, error.folder())) {
      return *known;
    }
    return withCause(error.code());
  } catch (const std::system_error& error) {
    if (auto known = knownFileErrorText(error.code(), FileStep::reading, {})) return *known;
    return withCause(error.code());
  } catch (...) {
    return kFallbackText;
  }
}

}  // namespace

QString userText(const std::exception_ptr& failure) { return shownText(textOf(failure)); }

bool isCancellation(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const formats::CancellationError&) {
    return true;
  } catch (const platform::http::Cancelled&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tindrel::controller
