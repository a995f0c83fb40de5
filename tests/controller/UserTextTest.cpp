#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "account/allowance/MacAllowance.h"
#include "account/link/DeviceLinkRecords.h"
#include "controller/UserText.h"
#include "controller/WirelessPlanRequired.h"
#include "controller/files/FileReadError.h"
#include "controller/files/SaveCopy.h"
#include "core/RelayRecords.h"
#include "formats/Cancellation.h"
#include "formats/FileUtilities.h"
#include "formats/FileWriteError.h"
#include "formats/TransferError.h"
#include "lan/LANError.h"
#include "platform/http/HttpClient.h"
#include "platform/keychain/Keychain.h"
#include "support/TempDir.h"

namespace tindrel::controller {
namespace {

namespace fs = std::filesystem;

std::exception_ptr systemError(int code) {
  return std::make_exception_ptr(std::system_error(code, std::generic_category(), "stat /x/y"));
}

std::exception_ptr fileSystemError(std::errc code, const fs::path& file = {}) {
  if (file.empty())
    return std::make_exception_ptr(fs::filesystem_error("stat", std::make_error_code(code)));
  return std::make_exception_ptr(fs::filesystem_error("stat", file, std::make_error_code(code)));
}

std::exception_ptr savingError(int code, const fs::path& folder = {}) {
  return std::make_exception_ptr(formats::FileWriteError(code, "mkdir /w/r/.tindrel-1", folder));
}

const QString kCannotSaveInReceived = QStringLiteral(
    "Tindrel cannot save files in “/home/u/.local/share/Tindrel/received”. Check that you can "
    "write to that folder.");
const fs::path kReceived = "/home/u/.local/share/Tindrel/received";

const QString kCouldNotVerify = QStringLiteral(
    "Couldn’t verify wireless allowance. Check your internet connection or transfer with a cable.");

// Fault pinned: a file deleted after it was chosen, and a dismissed keyring prompt, read as
// "The operation couldn’t be completed.".
// Fault pinned: a system error outside the file table read as that sentence alone, its cause
// left out.
// Fault pinned: a folder that refused a restore read "Tindrel does not have permission to open
// the file.", as if a file could not be read.
TEST(UserTextTest, EveryFailureGetsItsOwnTextAndNothingElseLeaksThrough) {
  struct Case {
    const char* name;
    std::exception_ptr failure;
    QString text;
    bool cancellation;
  };
  const Case cases[] = {
      // The engine's errors.
      {"transfer error", std::make_exception_ptr(formats::TransferError::message("Relay said no.")),
       QStringLiteral("Relay said no."), false},
      {"local-network error", std::make_exception_ptr(lan::LANError::pinRejected()),
       QString::fromUtf8(lan::LANError::pinRejected().errorDescription().data()), false},
      {"undecodable relay reply",
       std::make_exception_ptr(core::RelayDecodingError("Key \"id\" is not a string.")),
       QStringLiteral("Key \"id\" is not a string."), false},
      {"transport",
       std::make_exception_ptr(platform::http::HttpTransportError("Couldn't connect to server")),
       QStringLiteral("Couldn't connect to server"), false},
      // The account's errors.
      {"allowance error",
       std::make_exception_ptr(
           account::MacAllowanceError(account::MacAllowanceError::Kind::unavailable)),
       kCouldNotVerify, false},
      {"refused reservation",
       std::make_exception_ptr(
           account::MacAllowanceError(account::MacAllowanceError::Kind::linkRequired)),
       QStringLiteral("Link this computer in Settings \u2192 Account and plan before sending "
                      "wirelessly. You can still use a cable."),
       false},
      {"device-link failure under an allowance call",
       std::make_exception_ptr(
           account::DeviceLinkFailure(account::DeviceLinkFailure::Kind::unavailable)),
       kCouldNotVerify, false},
      {"undecodable allowance",
       std::make_exception_ptr(account::AllowanceDecodingError("\"plan\" is not a string")),
       kCouldNotVerify, false},
      {"no verified account", std::make_exception_ptr(WirelessPlanRequired()),
       QStringLiteral("Verify your Tindrel account link to use Wi-Fi transfers."), false},
      {"keyring refused",
       std::make_exception_ptr(platform::keychain::KeychainError("Prompt dismissed", 2)),
       QStringLiteral("Tindrel could not use the keyring. Unlock it and try again."), false},
      // File errors: the model's own, the system's, and the file system's naming the file.
      {"file error", std::make_exception_ptr(FileReadError::selectionChanged()),
       QStringLiteral("A selected file changed. Select the files again before sending."), false},
      {"save error", std::make_exception_ptr(FileSaveError(EACCES)),
       QString::fromUtf8(FileSaveError::kNotPermittedText), false},
      {"system: missing", systemError(ENOENT),
       QStringLiteral("The file could not be found. It may have been moved or deleted."), false},
      {"system: no permission", systemError(EACCES),
       QStringLiteral("Tindrel does not have permission to open the file."), false},
      {"system: disk full", systemError(ENOSPC),
       QStringLiteral("There is not enough space on the disk. Free some space and try again."),
       false},
      {"system: quota", systemError(EDQUOT),
       QStringLiteral("There is not enough space on the disk. Free some space and try again."),
       false},
      // Any other cause of the system's: the fallback with the system's own words for it.
      {"system: not a file's", systemError(EAGAIN),
       QStringLiteral("The operation couldn’t be completed. Resource temporarily unavailable"),
       false},
      {"system: a thread's",
       std::make_exception_ptr(
           std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur))),
       QStringLiteral("The operation couldn’t be completed. Resource deadlock avoided"), false},
      {"system: the connection's, in the system category",
       std::make_exception_ptr(std::system_error(ECONNRESET, std::system_category(), "recv")),
       QStringLiteral("The operation couldn’t be completed. Connection reset by peer"), false},
      {"system: no cause at all", systemError(0), kFallbackText, false},
      {"file system: missing, unnamed", fileSystemError(std::errc::no_such_file_or_directory),
       QString::fromUtf8(FileReadError::kNoSuchFileText), false},
      {"file system: missing, named",
       fileSystemError(std::errc::no_such_file_or_directory, "/home/u/Report 2.pdf"),
       QStringLiteral("The file “Report 2.pdf” could not be found. It may have been moved or "
                      "deleted."),
       false},
      {"file system: no permission, named",
       fileSystemError(std::errc::permission_denied, "/home/u/secret.txt"),
       QStringLiteral("Tindrel does not have permission to open “secret.txt”."), false},
      {"file system: disk full, named",
       fileSystemError(std::errc::no_space_on_device, "/home/u/big.bin"),
       QStringLiteral("There is not enough space on the disk. Free some space and try again."),
       false},
      {"file system: too large, named",
       fileSystemError(std::errc::file_too_large, "/home/u/huge.iso"),
       QStringLiteral("The file “huge.iso” is too large for Tindrel to read."), false},
      {"file system: any other cause, named",
       fileSystemError(std::errc::device_or_resource_busy, "/home/u/busy.txt"),
       QStringLiteral("The file “busy.txt” could not be read."), false},
      // Creating, writing or moving: refusals say Tindrel cannot save there, naming the folder
      // in full when it is known; the disk's and other causes read as for any file step.
      {"saving: no permission, folder known", savingError(EACCES, kReceived), kCannotSaveInReceived,
       false},
      {"saving: not permitted, folder known", savingError(EPERM, kReceived), kCannotSaveInReceived,
       false},
      {"saving: read-only disk, folder known", savingError(EROFS, kReceived), kCannotSaveInReceived,
       false},
      {"saving: a file where the folder must be", savingError(ENOTDIR, kReceived),
       kCannotSaveInReceived, false},
      {"saving: no permission, folder unknown", savingError(EACCES),
       QStringLiteral("Tindrel cannot save the file. Check that you can write to its folder."),
       false},
      {"saving: disk full", savingError(ENOSPC, kReceived),
       QStringLiteral("There is not enough space on the disk. Free some space and try again."),
       false},
      {"saving: quota", savingError(EDQUOT, kReceived),
       QStringLiteral("There is not enough space on the disk. Free some space and try again."),
       false},
      {"saving: the disk failed", savingError(EIO, kReceived),
       QStringLiteral("The file could not be saved."), false},
      {"saving: the file grew too large", savingError(EFBIG),
       QStringLiteral("The file could not be saved."), false},
      {"saving: the folder is gone", savingError(ENOENT, kReceived),
       QString::fromUtf8(FileReadError::kNoSuchFileText), false},
      {"saving: any other cause", savingError(EEXIST, kReceived),
       QStringLiteral("The operation couldn’t be completed. File exists"), false},
      // Stops, however the layer that noticed them words them.
      {"cancelled", std::make_exception_ptr(formats::CancellationError()),
       QStringLiteral("Transfer stopped."), true},
      {"cancelled request", std::make_exception_ptr(platform::http::Cancelled()),
       QStringLiteral("Transfer stopped."), true},
      // An internal message is never shown.
      {"anything else", std::make_exception_ptr(std::runtime_error("vector::_M_range_check")),
       kFallbackText, false},
      {"not an exception", std::make_exception_ptr(42), kFallbackText, false},
      {"nothing", std::exception_ptr(), kFallbackText, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(userText(c.failure), c.text);
    EXPECT_EQ(isCancellation(c.failure), c.cancellation);
  }
}

// Sets the soft limit of the size a file of this process may grow to, with the signal that
// would otherwise end the process ignored, and puts both back.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &earlier_);
    earlierHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = earlier_;
    limited.rlim_cur = bytes;
    set_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &earlier_);
    ::signal(SIGXFSZ, earlierHandler_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;
  bool set() const { return set_; }

 private:
  rlimit earlier_{};
  sighandler_t earlierHandler_ = SIG_DFL;
  bool set_ = false;
};

// Fault: a file that grew past the system's limit while Tindrel wrote it said "The file is too
// large for Tindrel to read.", as if a read had failed.
TEST(UserTextTest, AFileThatGrowsPastTheLimitWhileWrittenSaysItCouldNotBeSaved) {
  tindrel::testing::TempDir dir;
  const fs::path file = dir.path() / "restoring";
  formats::createEmptyFile(file);
  platform::FileHandle output = formats::openFileHandleForWriting(file);
  std::exception_ptr failure;
  {
    const ScopedFileSizeLimit limit(1000);
    ASSERT_TRUE(limit.set());
    try {
      output.writeAll(platform::Bytes(4000, 0x5A));
    } catch (...) {
      failure = std::current_exception();
    }
  }
  ASSERT_TRUE(failure) << "the write past the limit succeeded";
  EXPECT_EQ(fs::file_size(file), 1000u);
  EXPECT_EQ(userText(failure), QStringLiteral("The file could not be saved."));
}

// A close that fails after a write may have lost what was written: it reads as a failed write,
// never as a failed read. A local disk reports nothing at close, so the descriptor is closed
// behind the handle's back, far above the numbers anything else is given meanwhile, and the
// handle's own close fails.
TEST(UserTextTest, AFileThatFailsToCloseAfterItWasWrittenReadsAsAWriteError) {
  tindrel::testing::TempDir dir;
  const fs::path file = dir.path() / "restoring";
  formats::createEmptyFile(file);
  for (const bool written : {true, false}) {
    SCOPED_TRACE(written ? "written" : "only read");
    const int opened = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(opened, 0);
    const int high = ::fcntl(opened, F_DUPFD_CLOEXEC, 512);
    ::close(opened);
    ASSERT_GE(high, 512);
    platform::FileHandle handle(high);
    if (written) {
      handle.writeAll(platform::Bytes(100, 0x5A));
    } else {
      platform::Bytes buffer(100);
      handle.readSome(buffer);
    }
    ASSERT_EQ(::close(high), 0);

    std::exception_ptr failure;
    try {
      handle.close();
    } catch (...) {
      failure = std::current_exception();
    }
    ASSERT_TRUE(failure) << "the close succeeded";
    try {
      std::rethrow_exception(failure);
    } catch (const formats::FileWriteError& error) {
      EXPECT_TRUE(written) << "a close after reading read as a failed write";
      EXPECT_EQ(error.code().value(), EBADF);
    } catch (const std::system_error& error) {
      EXPECT_FALSE(written) << "a close after a write read as a failed read";
      EXPECT_EQ(error.code().value(), EBADF);
    }
  }
}

// Fault pinned: a newline, ESC and U+202E in a relay's error record reached the notice as they
// were.
TEST(UserTextTest, TextsFromOutsideLoseTheirControlAndReorderingCharacters) {
  struct Case {
    const char* name;
    QString text;
    QString shown;
  };
  const Case cases[] = {
      {"plain", QStringLiteral("Room is full."), QStringLiteral("Room is full.")},
      {"line breaks read as spaces", QStringLiteral("Room\nis\r\nfull.\u2028Retry"),
       QStringLiteral("Room is  full. Retry")},
      {"escape sequence", QStringLiteral("\x1b[31mRed\x1b[0m"),
       QStringLiteral("\uFFFD[31mRed\uFFFD[0m")},
      {"right-to-left override", QStringLiteral("invoice\u202Efdp.exe"),
       QStringLiteral("invoice\uFFFDfdp.exe")},
      {"marks, embeddings and isolates",
       QStringLiteral("a\u200Eb\u200Fc\u202Ad\u2066e\u2069f\u061Cg"),
       QStringLiteral("a\uFFFDb\uFFFDc\uFFFDd\uFFFDe\uFFFDf\uFFFDg")},
      {"C1 control and delete", QStringLiteral("a\u0085b\u009Bc\u007Fd"),
       QStringLiteral("a b\uFFFDc\uFFFDd")},
      {"NUL", QString(QChar(0)) + QStringLiteral("x"), QStringLiteral("\uFFFDx")},
      {"a trailing newline goes", QStringLiteral("Done.\n"), QStringLiteral("Done.")},
      {"letters outside the basic plane stay", QStringLiteral("Sent \U0001F4E6 to Ana"),
       QStringLiteral("Sent \U0001F4E6 to Ana")},
      {"right-to-left letters stay", QStringLiteral("\u05E9\u05DC\u05D5\u05DD"),
       QStringLiteral("\u05E9\u05DC\u05D5\u05DD")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shownText(c.text), c.shown);
  }

  // Every error text goes through the same replacement, whichever type carried it.
  const auto relay =
      std::make_exception_ptr(formats::TransferError::message("Room\nfull\x1b[2J \xE2\x80\xAE"
                                                              "evil"));
  EXPECT_EQ(userText(relay), QStringLiteral("Room full\uFFFD[2J \uFFFDevil"));
  const auto transport = std::make_exception_ptr(
      platform::http::HttpTransportError("Couldn't resolve\nhost \xE2\x80\xAE"));
  EXPECT_EQ(userText(transport), QStringLiteral("Couldn't resolve host \uFFFD"));
  const auto named = std::make_exception_ptr(
      fs::filesystem_error("stat", fs::path("/tmp/a\nb\xE2\x80\xAEtxt.exe"),
                           std::make_error_code(std::errc::no_such_file_or_directory)));
  EXPECT_EQ(userText(named),
            QStringLiteral("The file “a b\uFFFDtxt.exe” could not be found. It may have been "
                           "moved or deleted."));
}

}  // namespace
}  // namespace tindrel::controller
