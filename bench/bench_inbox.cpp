// Reading a relay's inbox listing at the client's byte bound: a valid listing of the longest
// entries next to hostile replies of the same size (files that are not objects, a huge unknown
// array, deeply nested unknown values, huge strings and keys, long numbers, files the check
// drops anyway). Each reports the peak memory the reading itself took ("peak_MiB", above what
// the process held with the reply in memory) and its time; the goal is that no hostile shape
// peaks above a valid listing (of the longest entries, the one that holds the fewest files).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include "PeakMemory.h"
#include "core/RelayClient.h"
#include "formats/TransferError.h"

namespace tindrel::bench {
namespace {

constexpr std::size_t kBound = core::RelayCall::kLargestInboxReply;

std::int64_t residentMemoryBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return -1;
}

// One entry as a relay lists a file sent to the receiver: the longest id and sizes.
std::string incomingEntry(std::size_t index) {
  char entry[200];
  std::snprintf(entry, sizeof entry,
                R"({"id":"%064zu","size":%lld,"uploaded":%lld,"complete":true,)"
                R"("direction":"incoming"})",
                index, static_cast<long long>(std::numeric_limits<std::int64_t>::max()),
                static_cast<long long>(std::numeric_limits<std::int64_t>::max()));
  return entry;
}

// `prefix`, then `item` repeated (with `separator` between) while the whole stays within the
// bound, then `suffix`.
platform::Bytes filled(const std::string& prefix,
                       const std::function<std::string(std::size_t)>& item,
                       const std::string& separator, const std::string& suffix) {
  std::string body = prefix;
  body.reserve(kBound);
  for (std::size_t i = 0;; ++i) {
    const std::string next = (i == 0 ? std::string() : separator) + item(i);
    if (body.size() + next.size() + suffix.size() > kBound) break;
    body += next;
  }
  body += suffix;
  return platform::Bytes(body.begin(), body.end());
}

platform::Bytes repeated(const std::string& prefix, const std::string& item,
                         const std::string& separator, const std::string& suffix) {
  return filled(
      prefix, [&item](std::size_t) { return item; }, separator, suffix);
}

// One huge text: the rest of the bound filled with `unit`.
platform::Bytes huge(const std::string& prefix, const std::string& unit,
                     const std::string& suffix) {
  std::string body = prefix;
  body.reserve(kBound);
  while (body.size() + unit.size() + suffix.size() <= kBound) body += unit;
  body += suffix;
  return platform::Bytes(body.begin(), body.end());
}

std::string nested(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') + "0" +
         std::string(static_cast<std::size_t>(levels), ']');
}

platform::Bytes replyOf(int shape) {
  switch (shape) {
    case 0:
      return filled(R"({"files":[)", incomingEntry, ",", "]}");
    case 1:
      return repeated(R"({"files":[)", "0", ",", "]}");
    case 2:
      return repeated(R"({"files":[],"x":[)", "0", ",", "]}");
    case 3:
      return repeated(R"({"files":[],"x":[)", nested(core::kDeepestRelayNesting - 2), ",", "]}");
    case 4:
      return huge(R"({"files":[],"x":")", "a", "\"}");
    case 5:
      return huge(R"({"files":[],"x":")", "\\u00e9", "\"}");
    case 6:
      return huge(R"({"files":[],")", "k", "\":0}");
    case 7:
      return huge(R"({"files":[],"x":)", "1", "}");
    case 8:
      return huge(R"({"files":[{"id":"a","size":1,"uploaded":)", "1", "}]}");
    case 9:
      return huge(R"({"files":[{"size":1,"uploaded":1,"id":")", "a", "\"}]}");
    case 10:
      return repeated(R"({"files":[)", R"({"id":"","size":0,"uploaded":0})", ",", "]}");
    case 11:
      return repeated(R"({"files":[],"x":[)", R"({"a":{}})", ",", "]}");
    case 12:
      return repeated(R"({"files":[)",
                      R"({"id":"abcdefghijklmnop","size":1,"uploaded":1,"complete":true,)"
                      R"("direction":"incoming"})",
                      ",", "]}");
    default:
      return {};
  }
}

const char* const kShapes[] = {
    "valid listing, longest entries",
    "files: [0,0,...]",
    "unknown key: [0,0,...]",
    "unknown key: [[[...30 levels...]]],...",
    "unknown key: one huge string",
    "unknown key: one huge string of escapes",
    "one huge unknown key",
    "unknown key: one long number",
    "a file's uploaded: one long number",
    "a file's id: one huge string",
    "files: [{id:\"\",size:0,uploaded:0},...] (dropped by the check)",
    "unknown key: [{a:{}},...]",
    "valid listing, shortest entries",
};

void ReadInbox(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  state.SetLabel(kShapes[shape]);
  const platform::Bytes body = replyOf(shape);
  std::int64_t peak = 0;
  std::size_t files = 0;
  bool refused = false;
  for (auto _ : state) {
    // What earlier runs freed goes back to the system first, so it is not counted as reused.
    malloc_trim(0);
    const std::int64_t before = residentMemoryBytes();
    resetPeakResidentMemory();
    try {
      files = core::RelayClient::readListing(body).files.size();
      refused = false;
    } catch (const formats::TransferError&) {
      refused = true;
    }
    peak = std::max(peak, peakResidentMemoryBytes() - before);
  }
  state.counters["reply_MiB"] = static_cast<double>(body.size()) / (1 << 20);
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["files"] = static_cast<double>(files);
  state.counters["refused"] = refused ? 1 : 0;
}

BENCHMARK(ReadInbox)
    ->DenseRange(0, 12)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
}  // namespace tindrel::bench

BENCHMARK_MAIN();
