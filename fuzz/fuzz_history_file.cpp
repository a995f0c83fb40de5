// Feeds arbitrary bytes to the activity history's reader, which reads its file back at start a
// block at a time: read whole or cut into small blocks, the bytes must give the same. Whatever it
// reads must survive its own next write: a history the app wrote and could not read again would
// be set aside, and the user's list lost.
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "controller/MacTransferRecord.h"

namespace {

using namespace tindrel;
using controller::MacTransferRecord;

// Names the broken promise before stopping, so a crash report says which one it was.
void require(bool holds, int line = __builtin_LINE()) {
  if (holds) return;
  fprintf(stderr, "%s:%d: promise broken\n", __FILE__, line);
  abort();
}

// Read back, a date may move by the rounding of its seconds, never further.
bool sameEntry(const MacTransferRecord& a, const MacTransferRecord& b) {
  const auto apart = a.date > b.date ? a.date - b.date : b.date - a.date;
  return a.id == b.id && apart <= std::chrono::microseconds(1) && a.method == b.method &&
         a.direction == b.direction && a.names == b.names && a.files == b.files;
}

// The same bytes read from a file a few at a time, as the app reads its history in blocks; none
// when they are refused.
std::optional<QList<MacTransferRecord>> readInBlocks(const std::string& text) {
  std::string copy = text;
  FILE* const file = fmemopen(copy.data(), copy.size(), "rb");
  require(file != nullptr);
  std::optional<QList<MacTransferRecord>> records;
  try {
    records = controller::decodeRecords(file, 7);
  } catch (const controller::RecordDecodingError&) {
  }
  fclose(file);
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  QList<MacTransferRecord> records;
  bool refused = false;
  try {
    records = controller::decodeRecords(text);
  } catch (const controller::RecordDecodingError&) {
    refused = true;
  }
  // Read in blocks, the text gives what it gives whole: a value cut at a block's end reads the
  // same, and nothing is refused or let through for where the cut fell.
  if (size > 0) {
    const std::optional<QList<MacTransferRecord>> inBlocks = readInBlocks(text);
    require(inBlocks.has_value() != refused);
    if (inBlocks) require(*inBlocks == records);
  }
  if (refused) return 0;
  QList<MacTransferRecord> again;
  try {
    again = controller::decodeRecords(controller::encodeRecords(records));
  } catch (const controller::RecordDecodingError&) {
    require(false);
  }
  require(again.size() == records.size());
  for (qsizetype i = 0; i < records.size(); ++i) require(sameEntry(records[i], again[i]));
  return 0;
}
