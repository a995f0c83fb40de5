#include "formats/PackageRecordsPipeline.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <stdexcept>
#include <thread>

namespace tindrel::formats {
namespace {

// Enough workers to keep the cipher ahead of the disk; more only add threads and buffers.
constexpr std::size_t kMaxWorkers = 4;
// Buffers per worker: one being filled and one done, waiting to be taken.
constexpr std::size_t kBuffersPerWorker = 2;

// Record numbers as the buffers' turn counters see them. Only equality is ever tested, and at
// most a ring's worth of records is in flight, so wrapping around is harmless; 32 bits keep
// the waits on the kernel's futex rather than on a shared table of locks.
using Turn = std::uint32_t;
constexpr Turn kStopped = std::numeric_limits<Turn>::max();

Turn turnOf(std::uint64_t record) {
  const auto turn = static_cast<Turn>(record);
  return turn == kStopped ? 0 : turn;  // never the stop value itself
}

// Each buffer of the ring passes between one worker and the calling thread through two turn
// counters: `freeFor` names the record that may fill it next, `doneFor` the record it holds.
// Handing a buffer over wakes only the one thread waiting for it.
class Pipeline {
 public:
  Pipeline(std::uint64_t recordCount, std::size_t bufferSize, std::size_t workers)
      : recordCount_(recordCount), slots_(workers * kBuffersPerWorker) {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      slots_[i].buffer.resize(bufferSize);
      slots_[i].freeFor.store(turnOf(i));
      slots_[i].doneFor.store(kStopped);
    }
  }

  // Claims the next record for a worker and waits until its buffer is free; false when none
  // is left or the run is stopping.
  bool claim(std::uint64_t& record) {
    record = next_.fetch_add(1);
    if (record >= recordCount_) return false;
    Slot& slot = slotOf(record);
    const Turn turn = turnOf(record);
    for (Turn seen = slot.freeFor.load(); seen != turn; seen = slot.freeFor.load()) {
      if (seen == kStopped) return false;
      slot.freeFor.wait(seen);
    }
    return true;
  }

  platform::MutableByteView bufferOf(std::uint64_t record) { return slotOf(record).buffer; }

  void finish(std::uint64_t record, platform::ByteView result, std::exception_ptr failure) {
    Slot& slot = slotOf(record);
    slot.result = result;
    slot.failure = std::move(failure);
    slot.doneFor.store(turnOf(record));
    slot.doneFor.notify_one();
  }

  // Waits for `record`, the next in order; rethrows its worker's failure.
  platform::ByteView await(std::uint64_t record) {
    Slot& slot = slotOf(record);
    const Turn turn = turnOf(record);
    for (Turn seen = slot.doneFor.load(); seen != turn; seen = slot.doneFor.load()) {
      slot.doneFor.wait(seen);
    }
    if (slot.failure) std::rethrow_exception(slot.failure);
    return slot.result;
  }

  // Gives the buffer of a taken record to the record a ring's length later.
  void release(std::uint64_t record) {
    Slot& slot = slotOf(record);
    slot.freeFor.store(turnOf(record + slots_.size()));
    slot.freeFor.notify_one();
  }

  void stop() {
    for (Slot& slot : slots_) {
      slot.freeFor.store(kStopped);
      slot.freeFor.notify_all();
    }
  }

 private:
  struct Slot {
    platform::Bytes buffer;
    platform::ByteView result;
    std::exception_ptr failure;
    std::atomic<Turn> freeFor;
    std::atomic<Turn> doneFor;
  };

  Slot& slotOf(std::uint64_t record) { return slots_[record % slots_.size()]; }

  const std::uint64_t recordCount_;
  std::vector<Slot> slots_;
  std::atomic<std::uint64_t> next_ = 0;
};

// Stops and joins the workers on every way out, so none outlives the buffers it writes into.
class Workers {
 public:
  explicit Workers(Pipeline& pipeline) : pipeline_(pipeline) {}
  ~Workers() {
    pipeline_.stop();
    for (std::thread& thread : threads_) thread.join();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  template <typename Body>
  void start(Body body) {
    threads_.emplace_back(std::move(body));
  }

 private:
  Pipeline& pipeline_;
  std::vector<std::thread> threads_;
};

}  // namespace

void PackageRecordsPipeline::run(std::uint64_t recordCount, std::size_t bufferSize,
                                 std::vector<platform::Aes256Gcm> ciphers, const Produce& produce,
                                 const Take& take) {
  if (recordCount == 0) return;
  if (ciphers.empty()) throw std::invalid_argument("a record pipeline needs a worker");
  Pipeline pipeline(recordCount, bufferSize, ciphers.size());
  Workers workers(pipeline);
  for (platform::Aes256Gcm& cipher : ciphers) {
    workers.start([&pipeline, &produce, &cipher] {
      std::uint64_t record;
      while (pipeline.claim(record)) {
        platform::ByteView result;
        std::exception_ptr failure;
        try {
          result = produce(record, pipeline.bufferOf(record), cipher);
        } catch (...) {
          failure = std::current_exception();
        }
        pipeline.finish(record, result, std::move(failure));
      }
    });
  }
  for (std::uint64_t record = 0; record < recordCount; ++record) {
    take(record, pipeline.await(record));
    pipeline.release(record);
  }
}

std::size_t PackageRecordsPipeline::workerCount(std::uint64_t recordCount) {
  const std::size_t cores = std::max(std::thread::hardware_concurrency(), 1u);
  const std::size_t wanted = std::clamp<std::size_t>(cores > 1 ? cores - 1 : 1, 1, kMaxWorkers);
  return static_cast<std::size_t>(std::min<std::uint64_t>(wanted, recordCount));
}

}  // namespace tindrel::formats
