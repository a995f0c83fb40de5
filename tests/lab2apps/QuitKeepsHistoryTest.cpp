// The application quit at once after an import showed its entry, by each way a user or a desktop
// quits it: the driven build of `tindrel` (the same entry, delegate, signal handling and quit),
// over a history whose newest entry names up to half a million received files, so that the next
// write takes the worker up to a second. The process must end cleanly with the new entry in the
// history file.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "DrivenApp.h"
#include "formats/FileStamp.h"
#include "formats/PackageFormat.h"
#include "formats/PairCode.h"
#include "support/LongHistory.h"
#include "support/TempDir.h"

// Named, since the suite's sources are compiled together.
namespace tindrel::testing::quitting {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Start-up includes reading the long history.
constexpr milliseconds kStartBound = seconds(120);
constexpr int kStepMs = 60000;
const std::string kNotice = "File ready to open.";

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string must(DrivenApp& app, const std::string& command, milliseconds bound = seconds(30)) {
  const DrivenApp::Reply reply = app.send(command, bound);
  if (!reply.ok) throw std::runtime_error(app.name() + ": " + command + " -> " + reply.text);
  return reply.text;
}

void waitShown(DrivenApp& app, const std::string& what) {
  must(app, "wait " + std::to_string(kStepMs) + " " + what, milliseconds(kStepMs) + seconds(10));
}

// A cable receive code made on the Transfer page, as a user makes one before copying packages.
std::string makeCableCode(DrivenApp& app) {
  must(app, "ping", kStartBound);
  waitShown(app, "macWelcomeContinue");
  must(app, "click macWelcomeContinue");
  must(app, "waitgone " + std::to_string(kStepMs) + " macWelcomeSheet",
       milliseconds(kStepMs) + seconds(10));
  must(app, "click macHomeCable");
  must(app, "click macCreatePairingCode");
  waitShown(app, "macReceivePairingCode");
  for (int attempt = 0; attempt < 600; ++attempt) {
    const std::string code = must(app, "get macReceivePairingCode text");
    if (code.rfind("TD1C.", 0) == 0) return code;
    std::this_thread::sleep_for(milliseconds(100));
  }
  throw std::runtime_error("no cable code showed");
}

// A package of one file, sealed for `code` as the phone seals it.
fs::path sealPackage(const fs::path& folder, const std::string& code) {
  const fs::path source = folder / "source" / "arrived.txt";
  fs::create_directories(source.parent_path());
  std::ofstream(source) << "what the phone sent";
  fs::create_directories(folder / "packages");
  fs::create_directories(folder / "work");
  return formats::PackageFormat::write(source, formats::FileStamp::of(source), folder / "packages",
                                       folder / "work", formats::PairCode::parse(code).secret, {});
}

// Fault: the history write of a check or an import runs on a worker that a quit never waited
// for, so a quit right after the notice ended the process in the middle of the write and the
// file kept only the older entry.
TEST(QuitKeepsHistory, AnEntryShownRightBeforeAQuitIsInTheHistoryFile) {
  struct Way {
    const char* name;
    // None: the window's Ctrl+Q.
    int signal;
    // The names in the older entry: half a million for a logout's SIGTERM, fewer for the
    // others, whose write still takes many times what the quit needs to arrive.
    int named;
  };
  const Way ways[] = {{"SIGTERM", SIGTERM, 500'000},
                      {"SIGINT", SIGINT, 100'000},
                      {"SIGHUP", SIGHUP, 100'000},
                      {"CtrlQ", 0, 100'000}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    TempDir dir;
    const fs::path folder = dir.path() / way.name;
    const fs::path history = folder / "data" / "Tindrel" / "Native Mac" / "history.json";
    fs::create_directories(history.parent_path());
    std::ofstream(history, std::ios::binary) << longHistory(way.named);

    DrivenApp app(DrivenApp::Options{way.name, folder, "", {}, {}});
    try {
      const fs::path package = sealPackage(dir.path(), makeCableCode(app));
      must(app, "dialog " + DrivenApp::quoted(package.string()));
      must(app, "click macImportPackages");
      // The screen is given the notice the moment the entry is published, before the write
      // that the operation then waits for; the driver sees it on its next poll.
      waitShown(app, "macActiveTransferScreen " + DrivenApp::quoted("noticeText=" + kNotice));
      if (way.signal != 0) {
        ASSERT_TRUE(app.signal(way.signal));
      } else {
        must(app, "key Ctrl+Q");
      }
    } catch (const std::exception& failure) {
      FAIL() << failure.what() << "\n---- log:\n" << app.logTail();
    }
    // Only against a hang: a sanitized build writes half a million names slowly.
    const auto status = app.waitForExit(seconds(300));
    ASSERT_TRUE(status) << "still running\n" << app.logTail();
    EXPECT_EQ(*status, 0) << app.logTail();

    const auto saved = nlohmann::json::parse(readAll(history));
    ASSERT_TRUE(saved.is_array());
    if (saved.size() != 2u) {
      ADD_FAILURE() << "the history holds " << saved.size() << " entries\n" << app.logTail();
      continue;
    }
    EXPECT_EQ(saved[0]["names"], nlohmann::json::array({"arrived.txt"}));
    EXPECT_EQ(saved[0]["method"], "Cable");
    EXPECT_EQ(saved[0]["direction"], "Receive");
    EXPECT_EQ(saved[1]["id"], kLongHistoryEntryId);
    EXPECT_EQ(saved[1]["files"].size(), std::size_t(way.named));
  }
}

}  // namespace
}  // namespace tindrel::testing::quitting
