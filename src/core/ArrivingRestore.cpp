#include "core/ArrivingRestore.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "formats/Cancellation.h"
#include "formats/FileUtilities.h"

namespace tindrel::core {

void ArrivingPackage::arrived(std::int64_t length) {
  {
    std::lock_guard lock(mutex_);
    available_ = std::max(available_, length);
  }
  changed_.notify_all();
}

void ArrivingPackage::complete() {
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::arriving) state_ = State::complete;
  }
  changed_.notify_all();
}

void ArrivingPackage::abandon() {
  {
    std::lock_guard lock(mutex_);
    state_ = State::abandoned;
  }
  changed_.notify_all();
}

std::size_t ArrivingPackage::readSome(platform::MutableByteView out) {
  std::int64_t ready = 0;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return available_ > position_ || state_ != State::arriving; });
    if (state_ == State::abandoned) throw formats::CancellationError();
    ready = available_ - position_;
  }
  if (ready == 0 || out.empty()) return 0;
  const std::size_t asked = std::min(out.size(), static_cast<std::size_t>(ready));
  const std::size_t n = file_.readSome(out.first(asked));
  position_ += static_cast<std::int64_t>(n);
  return n;
}

bool ArrivingPackage::holdsAtLeast(std::size_t count) {
  std::lock_guard lock(mutex_);
  return state_ != State::arriving || available_ - position_ >= static_cast<std::int64_t>(count);
}

ArrivingRestore::ArrivingRestore(std::filesystem::path receivedFolder,
                                 const platform::Key256& secret, std::int64_t packageSize,
                                 std::stop_token stop)
    : receivedFolder_(std::move(receivedFolder)),
      secret_(secret),
      packageSize_(packageSize),
      stop_(std::move(stop)),
      forwardStop_(stop_, [this] { downloadStop_.request_stop(); }) {}

ArrivingRestore::~ArrivingRestore() {
  abandon();
  ::explicit_bzero(secret_.data(), secret_.size());
}

void ArrivingRestore::appended(const std::filesystem::path& partialFile, std::int64_t length) {
  if (!package_) {
    package_.emplace(formats::openFileHandle(partialFile, formats::FileAccess::reading));
    package_->arrived(length);
    try {
      thread_ = std::thread([this] { restore(); });
    } catch (...) {
      package_.reset();
      throw;
    }
    return;
  }
  package_->arrived(length);
}

void ArrivingRestore::restore() {
  std::filesystem::path restored;
  std::exception_ptr failure;
  try {
    restored = formats::PackageFormat::unpack(
        *package_, receivedFolder_, secret_,
        [this](const std::string& name, std::int64_t consumed) {
          queueReport({name, consumed});
        },
        stop_);
  } catch (...) {
    failure = std::current_exception();
  }
  {
    std::lock_guard lock(mutex_);
    restored_ = std::move(restored);
    failure_ = failure;
    done_ = true;
  }
  changed_.notify_all();
  // Only once the failure is stored: a download that stops the moment it is asked must find it
  // in abandon(), or its stop would read as the caller's.
  if (failure) downloadStop_.request_stop();
}

void ArrivingRestore::queueReport(Report report) {
  // The entry a report moves counts the package twice (downloaded, then verified), so a
  // step of half a percent of the package is one whole percent of the entry.
  const auto step = [this](std::int64_t consumed) {
    if (packageSize_ < 1) return 0.0;
    return std::floor(200.0 * static_cast<double>(consumed) / static_cast<double>(packageSize_));
  };
  {
    std::lock_guard lock(mutex_);
    if (!reports_.empty() && reports_.back().first == report.first &&
        step(reports_.back().second) == step(report.second)) {
      reports_.back() = std::move(report);
    } else {
      reports_.push_back(std::move(report));
    }
  }
  changed_.notify_all();
}

std::filesystem::path ArrivingRestore::finish(
    const formats::PackageFormat::ReadProgress& progress) {
  if (!package_) throw std::logic_error("ArrivingRestore::finish before any byte arrived");
  package_->complete();
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return done_ || !reports_.empty(); });
    if (!reports_.empty()) {
      const Report report = std::move(reports_.front());
      reports_.pop_front();
      lock.unlock();
      if (progress) progress(report.first, report.second);
      lock.lock();
      continue;
    }
    break;
  }
  lock.unlock();
  thread_.join();
  if (failure_) std::rethrow_exception(failure_);
  return restored_;
}

std::exception_ptr ArrivingRestore::abandon() {
  if (!package_) return nullptr;
  // Read before the restore is abandoned, which makes it fail too: what is stored by now failed
  // on its own, and a download stopped by that failure always finds it here.
  std::exception_ptr failedFirst;
  {
    std::lock_guard lock(mutex_);
    failedFirst = failure_;
  }
  package_->abandon();
  if (thread_.joinable()) thread_.join();
  return failedFirst;
}

}  // namespace tindrel::core
