#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/entry/CommandLine.h"

namespace tindrel::app {
namespace {

TEST(CommandLineTest, ReadsTheURLAndTheOptions) {
  const LaunchOptions options =
      parseLaunchArguments({"--account-service", "https://127.0.0.1:4443/api/tindrel/device/",
                            "tindrel://pair#X", "--relay-origin", "https://127.0.0.1:4444/",
                            "--trust-ca", "/tmp/ca.pem", "--screenshot", "/tmp/w.png"});
  EXPECT_EQ(options.openedURL, QString("tindrel://pair#X"));
  EXPECT_EQ(options.accountServiceURL, QString("https://127.0.0.1:4443/api/tindrel/device/"));
  EXPECT_EQ(options.relayOrigin, QString("https://127.0.0.1:4444/"));
  EXPECT_EQ(options.trustedCAFile, QString("/tmp/ca.pem"));
  EXPECT_EQ(options.screenshotPath, QString("/tmp/w.png"));
  EXPECT_TRUE(options.unknownArguments.isEmpty());
}

TEST(CommandLineTest, UnknownAndIncompleteArgumentsAreSetAside) {
  const LaunchOptions options =
      parseLaunchArguments({"--verbose", "open", "tindrel://pair#SECOND", "--screenshot"});
  EXPECT_EQ(options.openedURL, QString("open"));
  EXPECT_FALSE(options.screenshotPath);
  ASSERT_EQ(options.unknownArguments.size(), 3);
  // The second URL's code is not repeated anywhere.
  for (const QString& argument : options.unknownArguments) {
    EXPECT_FALSE(argument.contains("SECOND"));
  }
}

TEST(CommandLineTest, PairingCodesLeaveTheVisibleArguments) {
  std::vector<std::string> storage{"tindrel", "tindrel://pair#TD1C.SECRET",
                                   "https://harrowmead.com/tindrel/#pair=TD1C.SECRET",
                                   "--screenshot", "/tmp/a#b.png",
                                   // A link after a space opened, but its secret stayed visible.
                                   " \ttindrel://pair#TD1C.SECRET"};
  std::vector<char*> argv;
  for (std::string& s : storage) {
    argv.push_back(s.data());
  }
  hideSecretsInArguments(int(argv.size()), argv.data());
  EXPECT_STREQ(argv[1], "tindrel://pair#");
  EXPECT_STREQ(argv[2], "https://harrowmead.com/tindrel/#");
  EXPECT_STREQ(argv[4], "/tmp/a#b.png");
  EXPECT_STREQ(argv[5], " \ttindrel://pair#");
  for (const std::string& s : storage) {
    EXPECT_EQ(std::string(s.data(), s.size()).find("SECRET"), std::string::npos);
  }
}

// scripts/run hands a pairing link over in the environment, so no command line shows its code.
TEST(CommandLineTest, TheEnvironmentsURLIsTakenOnceAndLeavesNoTrace) {
  ASSERT_EQ(::setenv(kOpenedURLVariable, "tindrel://pair#TD1C.SECRET", 1), 0);
  const char* stored = std::getenv(kOpenedURLVariable);
  ASSERT_NE(stored, nullptr);
  const std::string_view before(stored, std::strlen("tindrel://pair#TD1C.SECRET"));
  EXPECT_EQ(takeOpenedURLFromEnvironment(), QString("tindrel://pair#TD1C.SECRET"));
  EXPECT_EQ(std::getenv(kOpenedURLVariable), nullptr);
  EXPECT_EQ(before.find("SECRET"), std::string_view::npos);
  EXPECT_FALSE(takeOpenedURLFromEnvironment());
}

}  // namespace
}  // namespace tindrel::app
