#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Bytes.h"
#include "platform/crypto/Aes256Gcm.h"

namespace tindrel::formats {

// Runs the body records of one package through worker threads while the calling thread takes
// them in order. Records are independent (each has its own nonce and associated data), so
// workers read and seal or open them side by side; the calling thread writes them out, checks
// for cancellation and reports progress, exactly as a one-record-at-a-time loop would.
//
// Memory stays bounded: a fixed ring of record buffers, and a worker starts record i only once
// record i - ring size has been taken. A failure of record i, on a worker or in `take`, ends
// the run with that failure once every record before i was taken; workers stop before the
// call returns or throws.
class PackageRecordsPipeline {
 public:
  // Fills `buffer` (record-sized) for record `record` with `cipher` and returns the part of it
  // to be taken. Runs on a worker thread; may throw.
  using Produce = std::function<platform::ByteView(
      std::uint64_t record, platform::MutableByteView buffer, platform::Aes256Gcm& cipher)>;
  // Takes record `record` on the calling thread, in order; may throw.
  using Take = std::function<void(std::uint64_t record, platform::ByteView bytes)>;

  // `ciphers` holds one cipher per worker thread to use.
  static void run(std::uint64_t recordCount, std::size_t bufferSize,
                  std::vector<platform::Aes256Gcm> ciphers, const Produce& produce,
                  const Take& take);

  // How many worker threads to give a package of `recordCount` body records on this machine.
  static std::size_t workerCount(std::uint64_t recordCount);
};

}  // namespace tindrel::formats
