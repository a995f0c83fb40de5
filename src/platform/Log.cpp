/*
 * Forwards diagnostics to one process-wide sink held in an atomic pointer; while that is null,
 * messages are dropped.
 */
#include "platform/Log.h"

#include <atomic>

namespace tindrel::platform {

namespace {
std::atomic<LogSink> installedSink{nullptr};
}  // namespace

std::string_view logCategoryName(LogCategory category) {
  switch (category) {
    case LogCategory::receiver:
      return "receiver";
    case LogCategory::discovery:
      return "discovery";
    case LogCategory::relay:
      return "relay";
    case LogCategory::account:
      return "account";
    case LogCategory::allowance:
      return "allowance";
    case LogCategory::engine:
      return "engine";
    case LogCategory::controller:
      return "controller";
    case LogCategory::app:
      return "app";
  }
  return "unknown";
}

// Pairs with the acquire load in log(): a thread that sees the new sink also sees what was set up
// before it.
void setLogSink(LogSink sink) { installedSink.store(sink, std::memory_order_release); }

void log(LogCategory category, LogLevel level, std::string_view message) {
  // One load into a local, so the pointer tested is the pointer called.
  if (LogSink sink = installedSink.load(std::memory_order_acquire)) {
    sink(category, level, message);
  }
}

}  // namespace tindrel::platform
