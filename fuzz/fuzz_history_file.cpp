// Feeds arbitrary bytes to the activity history's reader, which reads its file back at start
// (the file itself is only sized and read whole first). Whatever it reads must survive its own
// next write: a history the app wrote and could not read again would be set aside, and the
// user's list lost.
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QList<MacTransferRecord> records;
  try {
    records = controller::decodeRecords(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const controller::RecordDecodingError&) {
    return 0;
  }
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
