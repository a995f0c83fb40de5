#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Log.h"

namespace tindrel::testing {

// What the code under test logged while an instance lived, of one category or of all. The log
// has one sink for the process, so there is one capture at a time; the sink may be called from
// any thread.
class CapturedLog {
 public:
  explicit CapturedLog(std::optional<platform::LogCategory> only = std::nullopt) {
    std::lock_guard lock(store().mutex);
    store().lines.clear();
    store().only = only;
    platform::setLogSink(&sink);
  }
  ~CapturedLog() {
    platform::setLogSink(nullptr);
    std::lock_guard lock(store().mutex);
    store().lines.clear();
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(store().mutex);
    return store().lines;
  }
  bool contains(std::string_view part) const {
    std::lock_guard lock(store().mutex);
    for (const std::string& line : store().lines)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  struct Store {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::optional<platform::LogCategory> only;
  };
  static Store& store() {
    static Store instance;
    return instance;
  }
  static void sink(platform::LogCategory category, platform::LogLevel, std::string_view message) {
    std::lock_guard lock(store().mutex);
    if (store().only && *store().only != category) return;
    store().lines.emplace_back(message);
  }
};

}  // namespace tindrel::testing
