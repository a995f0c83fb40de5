#include "controller/files/SaveCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <array>
#include <cerrno>
#include <system_error>

#include "controller/files/CopiesInFlight.h"
#include "controller/files/FileReadError.h"
#include "controller/files/FileSelection.h"
#include "controller/files/ShownText.h"
#include "formats/Uuid.h"
#include "platform/Log.h"

namespace tindrel::controller {
namespace {

std::string saveErrorText(int systemError) {
  switch (systemError) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return FileSaveError::kNoSpaceText;
    case EACCES:
    case EPERM:
    case EROFS:
      return FileSaveError::kNotPermittedText;
    default:
      return FileSaveError::kFailedText;
  }
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now, so that a failing close (a full disk on some file systems) is seen.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Removes the temporary copy unless it was renamed into place.
class TemporaryCopy {
 public:
  explicit TemporaryCopy(std::filesystem::path path) : path_(std::move(path)) {}
  ~TemporaryCopy() {
    if (!kept_) ::unlink(path_.c_str());
  }
  TemporaryCopy(const TemporaryCopy&) = delete;
  TemporaryCopy& operator=(const TemporaryCopy&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

[[noreturn]] void failSave(const char* step, int systemError) {
  platform::log(platform::LogCategory::controller, platform::LogLevel::warning,
                std::string("Saving a copy failed at ") + step + ": " +
                    std::error_code(systemError, std::generic_category()).message());
  throw FileSaveError(systemError);
}

// A quit stops the copy between two blocks (CopiesInFlight).
void copyAll(int from, int to, const CopiesInFlight::Copy& copy) {
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    if (!copy.mayContinue()) failSave("copying, stopped by the quit", ECANCELED);
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      failSave("reading the source", errno);
    }
    if (got == 0) return;
    ssize_t written = 0;
    while (written < got) {
      const ssize_t put = ::write(to, buffer.data() + written, static_cast<size_t>(got - written));
      if (put < 0) {
        if (errno == EINTR) continue;
        failSave("writing the copy", errno);
      }
      written += put;
    }
  }
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code errorA;
  std::error_code errorB;
  const auto absoluteA = std::filesystem::absolute(a, errorA).lexically_normal();
  const auto absoluteB = std::filesystem::absolute(b, errorB).lexically_normal();
  // Without a working folder both would come back empty and look alike.
  if (!errorA && !errorB && absoluteA == absoluteB) return true;
  // Another name for the same file (a link) would otherwise be replaced by a copy of itself.
  std::error_code error;
  const bool equivalent = std::filesystem::equivalent(a, b, error);
  return !error && equivalent;
}

}  // namespace

FileSaveError::FileSaveError(int systemError)
    : systemError_(systemError), description_(saveErrorText(systemError)) {}

void saveCopy(const std::filesystem::path& source, const std::filesystem::path& destination,
              CopiesInFlight& copies) {
  if (sameFile(source, destination)) return;

  Descriptor input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input.valid()) {
    platform::log(platform::LogCategory::controller, platform::LogLevel::warning,
                  "Saving a copy failed: the source could not be opened");
    throw FileReadError::fileReadNoSuchFile();
  }

  std::filesystem::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  const std::filesystem::path temporaryPath =
      folder / (std::string(kTemporaryCopyPrefix) + formats::newUuidText());
  // Entered before the file exists and left after it is gone or in place, so a quit that finds
  // no copy in the list has nothing to clean up. Destroyed after `temporary`, which it outlives.
  const std::unique_ptr<CopiesInFlight::Copy> inFlight = copies.enter(temporaryPath);
  if (!inFlight->mayContinue()) failSave("starting, stopped by the quit", ECANCELED);
  TemporaryCopy temporary(temporaryPath);
  // An ordinary new file: the user's umask decides who may read the saved copy.
  Descriptor output(
      ::open(temporary.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!output.valid()) {
    const int error = errno;
    // Nothing was created, so there is nothing to remove (and the name might be someone else's).
    temporary.keep();
    failSave("creating the temporary copy", error);
  }
  copyAll(input.get(), output.get(), *inFlight);
  if (::fsync(output.get()) != 0) failSave("flushing the copy", errno);
  if (output.close() != 0) failSave("closing the copy", errno);
  // rename(2) replaces an existing destination atomically, or moves the copy to a new name.
  if (::rename(temporary.path().c_str(), destination.c_str()) != 0) {
    failSave("moving the copy into place", errno);
  }
  temporary.keep();
}

void saveCopy(const QUrl& source, const QUrl& destination, CopiesInFlight& copies) {
  saveCopy(localPath(source), localPath(destination), copies);
}

QString savedNotice(const std::filesystem::path& destination) {
  const std::filesystem::path folder = destination.parent_path();
  QString name = QFile::decodeName(QByteArray::fromStdString(folder.filename().string()));
  if (name.isEmpty()) name = QFile::decodeName(QByteArray::fromStdString(folder.string()));
  // A folder's name is anyone's choice, line breaks and reordering marks included.
  return QStringLiteral("Saved to %1.").arg(shownText(name));
}

QString savedNotice(const QUrl& destination) { return savedNotice(localPath(destination)); }

}  // namespace tindrel::controller
