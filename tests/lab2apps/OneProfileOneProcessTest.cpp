// Two launches of the application on one profile at once, as a double-click beside an autostart
// or a link opened while the window comes up: the driven build of `tindrel` (the same entry and
// delegate), over a long history, with and without a runtime folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "DrivenApp.h"
#include "support/LongHistory.h"
#include "support/TempDir.h"

// Named, since the suite's sources are compiled together.
namespace tindrel::testing::oneprofile {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Start-up includes reading the long history, slowly in a sanitized build.
constexpr milliseconds kStartBound = seconds(120);
constexpr int kStepMs = 60000;
// About 29 MB of history.
constexpr int kHistoryFiles = 750'000;

const std::string kFirstCode = "TD1C.AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
const std::string kSecondCode = "TD1C.HyAhIiMkJSYnKCkqKywtLi8wMTIzNDU2Nzg5Ojs8PT4";

std::string must(DrivenApp& app, const std::string& command, milliseconds bound = seconds(30)) {
  const DrivenApp::Reply reply = app.send(command, bound);
  if (!reply.ok) throw std::runtime_error(app.name() + ": " + command + " -> " + reply.text);
  return reply.text;
}

// Fault: the single-instance check ran only after the whole delegate was built (the history read
// included), and not at all without a runtime folder: both launches stayed running on one support
// folder, and each one's history and receipts wrote over the other's.
// Faults as well: a runtime folder that was named but missing left the holder listening nowhere,
// and a launch that reached the data folder through a link looked for the holder on another
// socket; either way the other launch waited and ended with an error.
TEST(OneProfileOneProcess, TwoLaunchesAtOnceLeaveOneRunningAndTheOthersLinkReachesIt) {
  enum class Setting { runtimeFolder, noRuntimeFolder, missingRuntimeFolder, linkedDataFolder };
  const struct {
    const char* name;
    Setting setting;
  } cases[] = {
      {"with a runtime folder", Setting::runtimeFolder},
      {"without a runtime folder", Setting::noRuntimeFolder},
      {"with a runtime folder that is missing", Setting::missingRuntimeFolder},
      {"the second through a linked data folder", Setting::linkedDataFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path history = dir.path() / "data" / "Tindrel" / "Native Mac" / "history.json";
    fs::create_directories(history.parent_path());
    std::ofstream(history, std::ios::binary) << longHistory(kHistoryFiles);

    std::map<std::string, std::string> environment;
    if (c.setting == Setting::noRuntimeFolder) environment["XDG_RUNTIME_DIR"] = "";
    if (c.setting == Setting::missingRuntimeFolder) {
      environment["XDG_RUNTIME_DIR"] = (dir.path() / "gone").string();
    }
    std::map<std::string, std::string> secondEnvironment = environment;
    if (c.setting == Setting::linkedDataFolder) {
      fs::create_directory_symlink(dir.path() / "data", dir.path() / "linked-data");
      secondEnvironment["XDG_DATA_HOME"] = (dir.path() / "linked-data").string();
    }
    auto first = std::make_unique<DrivenApp>(
        DrivenApp::Options{"first", dir.path(), "", environment, {"tindrel://pair#" + kFirstCode}});
    auto second = std::make_unique<DrivenApp>(DrivenApp::Options{
        "second", dir.path(), "", secondEnvironment, {"tindrel://pair#" + kSecondCode}});

    // One of them hands its link over and ends; which one is the race's.
    std::optional<int> firstEnded;
    std::optional<int> secondEnded;
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    while (!firstEnded && !secondEnded && std::chrono::steady_clock::now() < deadline) {
      firstEnded = first->waitForExit(milliseconds(50));
      if (!firstEnded) secondEnded = second->waitForExit(milliseconds(50));
    }
    ASSERT_TRUE(firstEnded || secondEnded) << "both still running\n---- first:\n"
                                           << first->logTail() << "\n---- second:\n"
                                           << second->logTail();
    const bool firstKept = !firstEnded;
    DrivenApp& kept = firstKept ? *first : *second;
    DrivenApp& ended = firstKept ? *second : *first;
    EXPECT_EQ(firstKept ? *secondEnded : *firstEnded, 0) << ended.logTail();
    // The survivor goes on running.
    EXPECT_FALSE(kept.waitForExit(milliseconds(500))) << kept.logTail();
    try {
      must(kept, "ping", kStartBound);
      must(kept, "wait " + std::to_string(kStepMs) + " macWelcomeContinue",
           milliseconds(kStepMs) + seconds(10));
      must(kept, "click macWelcomeContinue");
      // Its own link opened first, the other's after it.
      const std::string code = must(kept, "get macSendPairingCode text");
      EXPECT_EQ(code, firstKept ? kSecondCode : kFirstCode) << kept.logTail() << "\n---- ended:\n"
                                                            << ended.logTail();
    } catch (const std::exception& failure) {
      ADD_FAILURE() << failure.what() << "\n---- log:\n" << kept.logTail();
    }
    EXPECT_EQ(kept.quit(), 0) << kept.logTail();
  }
}

}  // namespace
}  // namespace tindrel::testing::oneprofile
