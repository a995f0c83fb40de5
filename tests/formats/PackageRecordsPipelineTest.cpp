/*
 * Runs PackageRecordsPipeline with two small callbacks in place of real work: the first fills a
 * buffer for a record number, the second takes the finished bytes. The record number travels
 * inside the buffer, so a swapped or repeated buffer shows up when it is taken. The tests cover
 * ordering with a bound on work done ahead, how a failure in either callback ends the run, and a
 * run without records. Counters touched by the first callback are atomic because it runs on
 * several workers at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "formats/PackageRecordsPipeline.h"
#include "platform/crypto/SecureRandom.h"

namespace tindrel::formats {
namespace {

std::vector<platform::Aes256Gcm> ciphers(std::size_t count) {
  std::vector<platform::Aes256Gcm> out;
  for (std::size_t i = 0; i < count; ++i) out.emplace_back(platform::randomKey256());
  return out;
}

// Each produced buffer carries its record number, so the order of taking shows.
platform::ByteView stampRecord(std::uint64_t record, platform::MutableByteView buffer) {
  // The buffer must hold at least eight bytes. The returned view points into that same buffer, so
  // the pipeline must keep it alive until the record has been taken.
  std::memcpy(buffer.data(), &record, sizeof record);
  return buffer.first(sizeof record);
}

std::uint64_t recordIn(platform::ByteView bytes) {
  std::uint64_t record;
  std::memcpy(&record, bytes.data(), sizeof record);
  return record;
}

TEST(PackageRecordsPipeline, TakesEveryRecordInOrderWithABoundedNumberAhead) {
  for (const std::size_t workers : {1u, 2u, 4u}) {
    SCOPED_TRACE(workers);
    constexpr std::uint64_t kRecords = 200;
    std::atomic<std::uint64_t> produced = 0;
    std::atomic<std::uint64_t> mostAhead = 0;
    std::vector<std::uint64_t> taken;
    PackageRecordsPipeline::run(
        kRecords, 64, ciphers(workers),
        [&](std::uint64_t record, platform::MutableByteView buffer, platform::Aes256Gcm&) {
          ++produced;
          return stampRecord(record, buffer);
        },
        [&](std::uint64_t record, platform::ByteView bytes) {
          EXPECT_EQ(recordIn(bytes), record);
          taken.push_back(record);
          // The record being taken is already counted in taken. With 2 workers, 7 produced and 4
          // taken gives 3 ahead, within the limit of 4.
          const std::uint64_t ahead = produced.load() - taken.size();
          if (ahead > mostAhead) mostAhead = ahead;
        });
    ASSERT_EQ(taken.size(), kRecords);
    for (std::uint64_t i = 0; i < kRecords; ++i) EXPECT_EQ(taken[i], i);
    // Each worker holds at most two buffers, so production never runs further ahead.
    EXPECT_LE(mostAhead.load(), 2 * workers);
  }
}

TEST(PackageRecordsPipeline, AFailureEndsTheRunInRecordOrderAndStopsTheWorkers) {
  struct Case {
    const char* what;
    std::uint64_t failingProduce;  // records at or after this one fail on their worker
    std::uint64_t failingTake;     // taking this record fails
    std::uint64_t expectedTaken;
  } cases[] = {
      {"a worker's failure", 7, 1000, 7},
      {"a failure while taking", 1000, 5, 5},
      {"the earlier of the two", 9, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Three workers with two buffers each can fail on at most six records before they stop.
    std::atomic<std::uint64_t> producedPastFailure = 0;
    std::uint64_t taken = 0;
    try {
      PackageRecordsPipeline::run(
          100'000, 64, ciphers(3),
          [&](std::uint64_t record, platform::MutableByteView buffer, platform::Aes256Gcm&) {
            // Later records fail too, so a worker that kept going would raise the count. Record 8
            // may fail before record 7 does, yet the error expected is the one for record 7.
            if (record >= c.failingProduce) {
              ++producedPastFailure;
              throw std::runtime_error("record " + std::to_string(record));
            }
            return stampRecord(record, buffer);
          },
          [&](std::uint64_t record, platform::ByteView) {
            // Throws before counting, so a failure at record 5 leaves records 0 to 4, which is 5
            // taken.
            if (record == c.failingTake) throw std::runtime_error("take " + std::to_string(record));
            ++taken;
          });
      ADD_FAILURE() << "the run succeeded";
    } catch (const std::runtime_error& error) {
      const std::string expected = c.failingTake < c.failingProduce
                                       ? "take " + std::to_string(c.failingTake)
                                       : "record " + std::to_string(c.failingProduce);
      EXPECT_EQ(error.what(), expected);
    }
    EXPECT_EQ(taken, c.expectedTaken);
    // The workers stopped within a ring's length of the failure rather than running on.
    EXPECT_LE(producedPastFailure.load(), 6u);
  }
}

// With zero records an empty cipher list is accepted, and neither callback may run.
TEST(PackageRecordsPipeline, NothingToDoStartsNoWorker) {
  bool called = false;
  PackageRecordsPipeline::run(
      0, 64, {},
      [&](std::uint64_t, platform::MutableByteView buffer, platform::Aes256Gcm&) {
        called = true;
        return platform::ByteView(buffer);
      },
      [&](std::uint64_t, platform::ByteView) { called = true; });
  EXPECT_FALSE(called);
  EXPECT_EQ(PackageRecordsPipeline::workerCount(0), 0u);
  EXPECT_EQ(PackageRecordsPipeline::workerCount(1), 1u);
}

}  // namespace
}  // namespace tindrel::formats
