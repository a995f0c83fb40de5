#include "formats/RecordPipeline.h"

#include <algorithm>
#include <system_error>

#include "formats/TransferError.h"

namespace tindrel::formats {
namespace {

// Beyond three, the calling thread's reads and writes are the limit on any machine measured.
constexpr std::int64_t kMostThreads = 3;

std::size_t threadsFor(std::int64_t bodyRecords) {
  const auto cores = static_cast<std::int64_t>(std::thread::hardware_concurrency());
  // The calling thread keeps one core busy with I/O.
  const std::int64_t spare = std::max<std::int64_t>(cores - 1, 0);
  return static_cast<std::size_t>(
      std::clamp<std::int64_t>(std::min({kMostThreads, spare, bodyRecords - 1}), 0, kMostThreads));
}

}  // namespace

RecordPipeline::RecordPipeline(PackageRecords& records, Direction direction,
                               std::int64_t bodyRecords)
    : records_(records), direction_(direction) {
  const std::size_t threads = threadsFor(bodyRecords);
  // Twice the threads: one record in work per thread while as many again are read or written.
  slots_.resize(threads == 0 ? 1 : 2 * threads);
  // One per thread, and the last one for the calling thread.
  ciphers_.reserve(threads + 1);
  for (std::size_t i = 0; i < threads + 1; ++i) ciphers_.push_back(records_.newCipher());
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      workers_.emplace_back([this, i] { work(i); });
    } catch (const std::system_error&) {
      break;  // fewer threads, or none, only cost speed
    }
  }
}

RecordPipeline::~RecordPipeline() { stop(); }

void RecordPipeline::stop() noexcept {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  queued_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

platform::MutableByteView RecordPipeline::next(std::size_t plaintextLength) {
  Slot& slot = slotAt(count_);
  const std::size_t size = plaintextLength + package::kTagSize;
  if (slot.buffer.size() < size) slot.buffer.resize(size);
  slot.plaintextLength = plaintextLength;
  return platform::MutableByteView(slot.buffer).first(size);
}

void RecordPipeline::submit(package::RecordKind kind) {
  Slot& slot = slotAt(count_);
  slot.params = records_.nextNonceAndAAD(kind, slot.plaintextLength);
  slot.done = false;
  slot.authentic = false;
  slot.failure = nullptr;
  ++count_;
  if (workers_.empty()) {
    process(ciphers_.back(), slot);
    slot.done = true;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(&slot);
  }
  queued_.notify_one();
}

platform::ByteView RecordPipeline::oldest() {
  Slot& slot = slotAt(0);
  if (!workers_.empty()) {
    std::unique_lock lock(mutex_);
    // On a busy machine the threads may not get to the records soon; rather than wait, this
    // thread takes what is still queued, the oldest record first, so the pipeline is never
    // slower than doing all the work here.
    while (!slot.done) {
      if (queue_.empty()) {
        finished_.wait(lock);
        continue;
      }
      auto job = std::find(queue_.begin(), queue_.end(), &slot);
      if (job == queue_.end()) job = queue_.begin();
      Slot& taken = **job;
      queue_.erase(job);
      lock.unlock();
      process(ciphers_.back(), taken);
      lock.lock();
      taken.done = true;
    }
  }
  if (slot.failure) std::rethrow_exception(slot.failure);
  const auto buffer = platform::ByteView(slot.buffer);
  if (direction_ == Direction::seal) return buffer.first(slot.plaintextLength + package::kTagSize);
  if (!slot.authentic) throw TransferError::invalidPackage();
  return buffer.first(slot.plaintextLength);
}

void RecordPipeline::release() {
  head_ = (head_ + 1) % slots_.size();
  --count_;
}

void RecordPipeline::throwEarlierFailure() {
  while (!empty()) {
    oldest();
    release();
  }
}

void RecordPipeline::process(platform::Aes256Gcm& cipher, Slot& slot) noexcept {
  try {
    const auto sealed =
        platform::MutableByteView(slot.buffer).first(slot.plaintextLength + package::kTagSize);
    const auto plaintext = sealed.first(slot.plaintextLength);
    if (direction_ == Direction::seal) {
      cipher.seal(slot.params.nonce, slot.params.aad, plaintext, sealed);
    } else {
      slot.authentic = cipher.open(slot.params.nonce, slot.params.aad, sealed, plaintext);
    }
  } catch (...) {
    slot.failure = std::current_exception();
  }
}

void RecordPipeline::work(std::size_t worker) {
  platform::Aes256Gcm& cipher = ciphers_[worker];
  std::unique_lock lock(mutex_);
  while (true) {
    queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Slot& slot = *queue_.front();
    queue_.pop_front();
    lock.unlock();
    process(cipher, slot);
    lock.lock();
    slot.done = true;
    finished_.notify_all();
  }
}

}  // namespace tindrel::formats
