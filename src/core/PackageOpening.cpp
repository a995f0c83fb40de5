#include "core/PackageOpening.h"

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/ReceiveProgress.h"
#include "formats/DurableFiles.h"
#include "formats/FileStamp.h"
#include "formats/FileUtilities.h"
#include "formats/FreedLater.h"
#include "formats/PackageFormat.h"
#include "formats/TransferError.h"

namespace tindrel::core {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOpeningPhase = "Opening packages";
constexpr std::string_view kVerifyingPhase = ReceiveProgress::kVerifyingPhase;
constexpr std::string_view kRestoredPhase = ReceiveProgress::kRestoredPhase;
constexpr std::string_view kCouldNotVerifyPhase = ReceiveProgress::kCouldNotVerifyPhase;

// A package and the file restored from it.
struct Opened {
  fs::path package;
  fs::path file;
};

// Deletes the packages of the restored files once those files are durable, and returns the files
// whose packages went. Until the sync nothing is deleted: a power cut must never find a package
// gone and its file still short of the disk. A package that stays takes its file with it, so the
// later check that opens it again restores the file once. The first failure to delete one is
// kept in `failure` when none is there yet.
std::vector<fs::path> deleteOpenedPackages(const std::vector<Opened>& opened,
                                           formats::DurableFiles* durable,
                                           std::exception_ptr& failure) {
  std::vector<fs::path> restored;
  if (opened.empty()) return restored;
  try {
    durable->wait();
  } catch (...) {
    for (const Opened& item : opened) formats::removeItemQuietly(item.file.parent_path());
    throw;
  }
  for (const Opened& item : opened) {
    try {
      formats::removeFileFreeingLater(item.package);
      restored.push_back(item.file);
    } catch (...) {
      formats::removeItemQuietly(item.file.parent_path());
      if (!failure) failure = std::current_exception();
    }
  }
  return restored;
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
                                   const formats::DurableSync& sync,
                                   std::vector<formats::TransferError>* refused) {
  return openPackages(packages, std::vector<platform::Key256>(packages.size(), secret), discard,
                      receivedFolder, progress, status, std::move(stop), beforeDiscard, sync,
                      refused);
}

std::vector<fs::path> openPackages(const std::vector<fs::path>& packages,
                                   const std::vector<platform::Key256>& secrets, bool discard,
                                   const fs::path& receivedFolder, const ProgressCallback& progress,
                                   const StatusCallback& status, std::stop_token stop,
                                   const std::function<void(const fs::path&)>& beforeDiscard,
                                   const formats::DurableSync& sync,
                                   std::vector<formats::TransferError>* refused) {
  if (secrets.size() != packages.size())
    throw std::invalid_argument("one secret is needed for each package");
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

  std::vector<Opened> opened;
  const std::unique_ptr<formats::DurableFiles> durable = discard ? sync(receivedFolder) : nullptr;
  std::exception_ptr firstDiscarded;
  // With `discard` on: the first failure that kept a package, told only when nothing arrives.
  std::exception_ptr kept;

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
          packages[i], receivedFolder, secrets[i],
          [&](const std::string& name, std::int64_t consumed) {
            list.update(i, std::string(kVerifyingPhase), consumed, name);
          },
          stop);
      try {
        if (discard && beforeDiscard) beforeDiscard(*file);
        // Only what was restored is waited for before the packages go, never the packages,
        // whose bytes need not reach the disk first.
        if (durable) durable->add(*file);
      } catch (...) {
        formats::removeItemQuietly(file->parent_path());
        file.reset();
        throw;
      }
    } catch (...) {
      failure = std::current_exception();
    }

    if (failure && discard && isDiscardable(failure)) {
      try {
        formats::removeFileFreeingLater(packages[i]);
        if (!firstDiscarded) firstDiscarded = failure;
        if (refused) refused->push_back(discardedRefusal(failure));
        list.complete(i, std::string(kCouldNotVerifyPhase));
        continue;
      } catch (...) {
        failure = std::current_exception();
      }
    }
    if (failure) {
      if (!discard) {
        for (const Opened& item : opened) formats::removeItemQuietly(item.file.parent_path());
        std::rethrow_exception(failure);
      }
      kept = failure;
      break;
    }
    opened.push_back({packages[i], *file});
    list.complete(i, std::string(kRestoredPhase), *file);
  }

  std::vector<fs::path> restored;
  if (!discard) {
    for (Opened& item : opened) restored.push_back(std::move(item.file));
    return restored;
  }
  restored = deleteOpenedPackages(opened, durable.get(), kept);
  if (restored.empty() && kept) std::rethrow_exception(kept);
  if (restored.empty() && firstDiscarded) std::rethrow_exception(firstDiscarded);
  endOnRefusal(list, refused);
  return restored;
}

}  // namespace tindrel::core
