#include "core/PackageOpening.h"

#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "core/ReceiveProgress.h"
#include "formats/FileStamp.h"
#include "formats/FileUtilities.h"
#include "formats/PackageFormat.h"
#include "formats/TransferError.h"

namespace tindrel::core {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOpeningPhase = "Opening packages";
constexpr std::string_view kVerifyingPhase = ReceiveProgress::kVerifyingPhase;
constexpr std::string_view kRestoredPhase = ReceiveProgress::kRestoredPhase;
constexpr std::string_view kCouldNotVerifyPhase = ReceiveProgress::kCouldNotVerifyPhase;

void removeItem(const fs::path& item) {
  std::error_code error;
  if (!fs::remove(item, error) || error) {
    throw fs::filesystem_error(
        "remove package", item,
        error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
  }
}

// A discardable failure is always the reader's TransferError.
formats::TransferError discardedRefusal(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const formats::TransferError& error) {
    return error;
  } catch (...) {
    return formats::TransferError::invalidPackage();
  }
}

void endOnRefusal(const ReceiveProgress& list, const std::vector<formats::TransferError>* refused) {
  if (!refused || refused->empty() || list.files().empty()) return;
  if (list.files().back().phase != kCouldNotVerifyPhase)
    list.publish(std::string(kCouldNotVerifyPhase));
}

}  // namespace

bool isDiscardable(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const formats::TransferError& error) {
    return error.kind() != formats::TransferError::Kind::message;
  } catch (...) {
    return false;
  }
}

std::vector<fs::path> openPackages(const std::vector<fs::path>& packages,
                                   const platform::Key256& secret, bool discard,
                                   const fs::path& receivedFolder, const ProgressCallback& progress,
                                   const StatusCallback& status, std::stop_token stop,
                                   const std::function<void(const fs::path&)>& beforeDiscard,
                                   std::vector<formats::TransferError>* refused) {
  std::vector<formats::TindrelTransferFileProgress> entries;
  for (std::size_t i = 0; i < packages.size(); ++i) {
    const auto stamp = formats::FileStamp::of(packages[i]);
    formats::TindrelTransferFileProgress entry;
    entry.id = static_cast<int>(i);
    entry.name = ReceiveProgress::packageName(i);
    entry.phase = std::string(formats::kQueuedPhase);
    entry.totalBytes = stamp.size;
    entries.push_back(std::move(entry));
  }
  ReceiveProgress list(std::move(entries), progress);
  list.publish(std::string(kOpeningPhase));

  std::vector<fs::path> restored;
  std::exception_ptr firstDiscarded;
  const auto undoRestored = [&restored] {
    for (const auto& file : restored) formats::removeItemQuietly(file.parent_path());
  };

  for (std::size_t i = 0; i < packages.size(); ++i) {
    if (status) {
      status("Checking package " + std::to_string(i + 1) + " of " +
             std::to_string(packages.size()));
    }
    list.update(i, std::string(kVerifyingPhase),
                std::max<std::int64_t>(list.files()[i].completedBytes, 0));
    std::exception_ptr failure;
    std::optional<fs::path> file;
    try {
      file = formats::PackageFormat::unpack(
          packages[i], receivedFolder, secret,
          [&](const std::string& name, std::int64_t consumed) {
            list.update(i, std::string(kVerifyingPhase), consumed, name);
          },
          stop);
      if (discard) {
        try {
          if (beforeDiscard) beforeDiscard(*file);
          removeItem(packages[i]);
        } catch (...) {
          formats::removeItemQuietly(file->parent_path());
          file.reset();
          throw;
        }
      }
    } catch (...) {
      failure = std::current_exception();
    }

    if (failure && discard && isDiscardable(failure)) {
      try {
        removeItem(packages[i]);
        if (!firstDiscarded) firstDiscarded = failure;
        if (refused) refused->push_back(discardedRefusal(failure));
        list.complete(i, std::string(kCouldNotVerifyPhase));
        continue;
      } catch (...) {
        failure = std::current_exception();
      }
    }
    if (failure) {
      if (discard) {
        if (!restored.empty()) {
          endOnRefusal(list, refused);
          return restored;
        }
        std::rethrow_exception(failure);
      }
      undoRestored();
      std::rethrow_exception(failure);
    }
    restored.push_back(*file);
    list.complete(i, std::string(kRestoredPhase), *file);
  }
  if (restored.empty() && firstDiscarded) std::rethrow_exception(firstDiscarded);
  endOnRefusal(list, refused);
  return restored;
}

}  // namespace tindrel::core
