#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "formats/PackageFormat.h"
#include "formats/PackageRecords.h"
#include "platform/Bytes.h"
#include "platform/crypto/Aes256Gcm.h"

namespace tindrel::formats {

// Seals or opens the body records of one package on a few threads while the calling thread
// reads and writes them in file order. Once a record's index is fixed it is independent of the
// others (its own nonce, associated data and tag), so only the I/O has to stay in order; the
// cipher work, which costs as much as the I/O on one core, overlaps with it. At most `window`
// records are held, so memory stays bounded whatever the size of the file.
//
// The calling thread drives it: next() a buffer, fill it, submit(); when full(), write out
// oldest() and release() it first. Indices are taken from `records` at submit, in order.
class RecordPipeline {
 public:
  enum class Direction { seal, open };

  // `bodyRecords` bounds the threads started: a package of one record starts none.
  RecordPipeline(PackageRecords& records, Direction direction, std::int64_t bodyRecords);
  // Waits for the records in work (each takes about a millisecond), then ends the threads.
  ~RecordPipeline();
  RecordPipeline(const RecordPipeline&) = delete;
  RecordPipeline& operator=(const RecordPipeline&) = delete;

  bool full() const { return count_ == slots_.size(); }
  bool empty() const { return count_ == 0; }

  // The buffer of the next record, `plaintextLength` + tag bytes: to seal, fill its front with
  // the plaintext; to open, fill it whole with the sealed record. Only when not full().
  platform::MutableByteView next(std::size_t plaintextLength);
  // Hands the record of the last next() over to be sealed or opened.
  void submit(package::RecordKind kind);
  // Waits for the oldest submitted record and gives its sealed bytes, or its plaintext once it
  // authenticated; a record that does not throws TransferError::invalidPackage. The view lasts
  // until release().
  platform::ByteView oldest();
  void release();
  // When reading fails part-way, a record before the failure may have been altered; that is the
  // package's first fault and is thrown here. Returns when every submitted record is sound.
  void throwEarlierFailure();

 private:
  struct Slot {
    platform::Bytes buffer;
    std::size_t plaintextLength = 0;
    PackageRecords::NonceAndAAD params{};
    bool done = false;
    bool authentic = false;
    std::exception_ptr failure;
  };

  void process(platform::Aes256Gcm& cipher, Slot& slot) noexcept;
  void stop() noexcept;
  void work(std::size_t worker);
  Slot& slotAt(std::size_t position) { return slots_[(head_ + position) % slots_.size()]; }

  PackageRecords& records_;
  const Direction direction_;
  std::vector<platform::Aes256Gcm> ciphers_;
  std::vector<Slot> slots_;
  std::size_t head_ = 0;   // the oldest record held
  std::size_t count_ = 0;  // records held: submitted, and the one being filled is not counted

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  std::deque<Slot*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace tindrel::formats
