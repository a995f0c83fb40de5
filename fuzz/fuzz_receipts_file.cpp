// Feeds arbitrary bytes to the allowance store's reader of its receipts file. Whatever it
// accepts must survive its own next write, or a settlement owed to the service would be lost.
#include <stdio.h>
#include <stdlib.h>

#include <QByteArray>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "account/allowance/MacAllowanceReceipt.h"

namespace {

using tindrel::account::MacAllowanceReceipt;

// Names the broken promise before stopping, so a crash report says which one it was.
void require(bool holds, int line = __builtin_LINE()) {
  if (holds) return;
  fprintf(stderr, "%s:%d: promise broken\n", __FILE__, line);
  abort();
}

// Read back, a time may move by the rounding of its seconds, never further.
bool sameReceipt(const MacAllowanceReceipt& a, const MacAllowanceReceipt& b) {
  const auto apart = a.created > b.created ? a.created - b.created : b.created - a.created;
  return a.id == b.id && a.owner == b.owner && a.completed == b.completed &&
         apart <= std::chrono::microseconds(1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const std::optional<std::vector<MacAllowanceReceipt>> receipts =
      tindrel::account::decodeReceipts(bytes);
  if (!receipts) return 0;
  const auto again = tindrel::account::decodeReceipts(tindrel::account::encodeReceipts(*receipts));
  require(again.has_value() && again->size() == receipts->size());
  for (std::size_t i = 0; i < receipts->size(); ++i)
    require(sameReceipt((*receipts)[i], (*again)[i]));
  return 0;
}
