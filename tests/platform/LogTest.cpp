/*
 * Checks that a log message reaches the sink only between installing it and setting it back to
 * null; the messages before and after must leave no trace.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Log.h"

namespace tindrel::platform {
namespace {

std::vector<std::string> captured;

// Builds an owned string, since the message is only a view.
void captureSink(LogCategory category, LogLevel, std::string_view message) {
  captured.push_back(std::string(logCategoryName(category)) + ": " + std::string(message));
}

TEST(LogTest, ReachesTheInstalledSinkOnlyWhileOneIsInstalled) {
  captured.clear();
  log(LogCategory::receiver, LogLevel::warning, "dropped before any sink");
  setLogSink(&captureSink);
  log(LogCategory::relay, LogLevel::info, "listing failed: status 500");
  setLogSink(nullptr);
  log(LogCategory::relay, LogLevel::info, "dropped after the sink went");
  EXPECT_EQ(captured, std::vector<std::string>{"relay: listing failed: status 500"});
}

}  // namespace
}  // namespace tindrel::platform
