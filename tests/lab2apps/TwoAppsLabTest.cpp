// Two real application processes on one network, as two users would meet: app A in the lab's near
// namespace, app B in the far one, each with its own folders, keychain, account-service double and
// the avahi-daemon of its namespace, both driven through their windows by objectName. Every wait
// is on a condition, with a bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "DrivenApp.h"
#include "support/Environment.h"
#include "support/TempDir.h"

namespace tindrel::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Start-up of a process includes loading the QML and linking its account double.
constexpr milliseconds kStartBound = seconds(60);
// A step of the user interface: a page change, a list update, a pairing exchange.
constexpr int kStepMs = 20000;
const std::string kFilesSent = "Files sent";
const std::string kAllSent = "100%";
const std::string kWaitingForApproval = "Waiting for approval on the other device…";
const std::string kPINMismatch = "That PIN did not match.";
const std::string kPINRejected = "PIN pairing was cancelled or timed out.";
const std::string kNoAvahiDaemon =
    "Nearby devices can't be found on this computer: the system's Avahi service (avahi-daemon) "
    "isn't running.";

// The PIN with every digit changed.
std::string wrongPIN(const std::string& pin) {
  std::string wrong = pin;
  for (char& c : wrong) c = char('0' + (c - '0' + 1) % 10);
  return wrong;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class TwoAppsLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (environment("TINDREL_NETLAB_AVAHI").empty()) {
      GTEST_SKIP() << "needs the network lab with its daemons: netlab --avahi";
    }
    const std::string far = environment("TINDREL_NETLAB_FAR_NAMESPACE");
    const std::string farBus = environment("TINDREL_NETLAB_FAR_DBUS");
    ASSERT_FALSE(far.empty() || farBus.empty());
    // The application listens on the first running en* interface with a private address. Here
    // that would be en0, which the far namespace cannot reach; the lab's daemon serves en2. The
    // lab is this test's own, so its near pair goes down and A picks en2 as a computer with one
    // network would.
    ASSERT_EQ(std::system("ip link set dev en0 down && ip link set dev en1 down"), 0);

    a_ = std::make_unique<DrivenApp>(DrivenApp::Options{"A", dir_ / "A", "", {}, {}});
    b_ = std::make_unique<DrivenApp>(
        DrivenApp::Options{"B", dir_ / "B", far, {{"DBUS_SYSTEM_BUS_ADDRESS", farBus}}, {}});
  }

  void TearDown() override {
    if (HasFailure()) {
      for (DrivenApp* app : {a_.get(), b_.get()}) {
        if (app) std::cerr << "---- log of " << app->name() << ":\n" << app->logTail() << '\n';
      }
    }
  }

  // One command that must succeed; its answer. A failure ends the test with the command, the
  // answer and which app it was.
  static std::string must(DrivenApp& app, const std::string& command,
                          milliseconds bound = seconds(30)) {
    const DrivenApp::Reply reply = app.send(command, bound);
    if (!reply.ok) {
      throw std::runtime_error(app.name() + ": " + command + " -> " + reply.text);
    }
    return reply.text;
  }
  // Waits in the app, on its own loop, until `what` (a name and filters) is shown.
  static void waitShown(DrivenApp& app, const std::string& what, int ms = kStepMs) {
    must(app, "wait " + std::to_string(ms) + " " + what, milliseconds(ms) + seconds(10));
  }
  static void waitGone(DrivenApp& app, const std::string& what, int ms = kStepMs) {
    must(app, "waitgone " + std::to_string(ms) + " " + what, milliseconds(ms) + seconds(10));
  }
  static void waitCount(DrivenApp& app, int count, const std::string& what, int ms = kStepMs) {
    must(app, "waitcount " + std::to_string(ms) + " " + std::to_string(count) + " " + what,
         milliseconds(ms) + seconds(10));
  }
  static std::string get(DrivenApp& app, const std::string& name, const std::string& property) {
    return must(app, "get " + name + " " + property);
  }
  static int count(DrivenApp& app, const std::string& what) {
    return std::stoi(must(app, "count " + what));
  }

  // From launch to the Transfer page of a linked account: the welcome is dismissed, and once the
  // account's first status check has verified the link the page is the local-network page.
  static void openTransferPage(DrivenApp& app) {
    must(app, "ping", kStartBound);
    waitShown(app, "macWelcomeContinue");
    must(app, "click macWelcomeContinue");
    waitGone(app, "macWelcomeSheet");
    must(app, "click macTransferTab");
    // Without a relay the Transfer page is where devices connect, and its header says so.
    waitShown(app, "macHeaderTitle text=Connect");
    waitShown(app, "macLocalNetworkPage");
  }

  static void quitCleanly(DrivenApp& app) {
    const auto status = app.quit();
    ASSERT_TRUE(status) << app.name() << " did not end after quit";
    EXPECT_EQ(*status, 0) << app.name() << " ended with status " << *status;
  }

  // Closes the QR popover as a user would, by clicking beside it.
  static void closeCodePopover(DrivenApp& app) {
    must(app, "click macHeaderTitle");
    waitGone(app, "macCodePopover");
  }

  static std::vector<std::string> list(DrivenApp& app, const std::string& name,
                                       const std::string& property) {
    std::vector<std::string> values;
    std::istringstream text(must(app, "list " + name + " " + property));
    for (std::string value; std::getline(text, value, '\t');) values.push_back(value);
    return values;
  }

  // Both apps on their connect pages, each listing the other once and never itself. A shows its
  // code first: once B lists A, A's advertisement is on the link and in A's own browse, so A,
  // which must hide it, lists nothing; then the same the other way round.
  void meetOnTheConnectPages() {
    openTransferPage(*a_);
    openTransferPage(*b_);
    waitShown(*a_, "macConnectPage");
    waitShown(*b_, "macConnectPage");

    must(*a_, "click macShowMyCode");
    waitShown(*a_, "macShowPairingQR");
    EXPECT_FALSE(get(*a_, "macShowPairingQR", "code").empty());
    waitCount(*b_, 1, "macNearbyDevice");
    EXPECT_EQ(count(*a_, "macNearbyDevice"), 0) << "A lists its own advertisement";

    must(*b_, "click macShowMyCode");
    waitShown(*b_, "macShowPairingQR");
    waitCount(*a_, 1, "macNearbyDevice");
    // B's own advertisement is on the link now (A lists it): B still lists A alone.
    waitCount(*b_, 1, "macNearbyDevice");
    // The two advertise the same name; the daemons settle the clash by renaming one.
    EXPECT_NE(get(*a_, "macNearbyDevice", "deviceName"), get(*b_, "macNearbyDevice", "deviceName"));
  }

  // B hosts PIN pairing, A picks B among the PIN-capable peers and waits for B's PIN; B's PIN.
  std::string startPINPairing() {
    waitShown(*b_, "macPairWithPIN enabled=true");
    must(*b_, "click macPairWithPIN");
    waitShown(*b_, "macWaitingForPeer");
    if (count(*a_, "macCodePopover") > 0) closeCodePopover(*a_);
    must(*a_, "click macEnterPINButton");
    waitShown(*a_, "macPINEntryPanel");
    waitShown(*a_, "macPINPeerButton");
    must(*a_, "click macPINPeerButton");
    waitShown(*b_, "macHostedPINDigits");
    waitShown(*a_, "macPINCountdown");
    const std::string pin = get(*b_, "macHostedPINDigits", "pin");
    EXPECT_EQ(pin.size(), 6u) << pin;
    return pin;
  }

  // Both apps on their connect pages; B shows its code (as its QR carries it) and closes the
  // popover again, and A opens its pairing-link pane. B's code.
  std::string openPairingLinkPaneOnBsCode() {
    openTransferPage(*a_);
    openTransferPage(*b_);
    waitShown(*a_, "macConnectPage");
    waitShown(*b_, "macConnectPage");
    must(*b_, "click macShowMyCode");
    waitShown(*b_, "macShowPairingQR");
    const std::string code = get(*b_, "macShowPairingQR", "code");
    closeCodePopover(*b_);
    must(*a_, "click macPairingLinkDisclosure");
    return code;
  }

  // Chooses `files` through the scripted dialog and sends them over the link; waits for the
  // sender's active-transfer screen to report them sent, then leaves it.
  static void sendOverTheLink(DrivenApp& app, const std::vector<fs::path>& files) {
    std::string answer = "dialog";
    for (const fs::path& file : files) answer += " " + DrivenApp::quoted(file.string());
    must(app, answer);
    must(app, "click macChooseFiles");
    waitShown(app, "macSendFiles enabled=true");
    must(app, "click macSendFiles");
    waitShown(app, "macActiveTransferTitle text=" + DrivenApp::quoted(kFilesSent), 60000);
    EXPECT_EQ(get(app, "macOverallTransferProgress", "percentText"), kAllSent) << app.name();
    must(app, "click macFinishTransfer");
    waitShown(app, "macConnectedPanel");
  }

  // Each restored file, by name, holds the bytes of the source of that name.
  // A file that arrives while nothing else is on screen opens the active-transfer screen; the user
  // leaves it with Done (as often as arrivals open it) and finds the files among those received.
  static void expectRestored(DrivenApp& app, const std::vector<fs::path>& sources) {
    const int expected = int(sources.size());
    const auto deadline = std::chrono::steady_clock::now() + seconds(60);
    while (count(app, "macReceivedFile") < expected &&
           std::chrono::steady_clock::now() < deadline) {
      if (count(app, "macFinishTransfer") > 0) {
        app.send("click macFinishTransfer");
      } else {
        // Returns as soon as an arrival's screen shows; the list is counted again either way.
        app.send("waitcount 1000 1 macFinishTransfer", seconds(11));
      }
    }
    waitCount(app, expected, "macReceivedFile");
    const auto restored = list(app, "macReceivedFile", "path");
    ASSERT_EQ(restored.size(), sources.size());
    for (const fs::path& source : sources) {
      const auto found = std::find_if(restored.begin(), restored.end(), [&](const auto& path) {
        return fs::path(path).filename() == source.filename();
      });
      ASSERT_NE(found, restored.end()) << source.filename() << " was not restored";
      EXPECT_TRUE(contents(*found) == contents(source)) << *found << " differs from " << source;
    }
  }

  TempDir dir_;
  std::unique_ptr<DrivenApp> a_;
  std::unique_ptr<DrivenApp> b_;
};

TEST_F(TwoAppsLab, HarnessBothAppsStartShowTheirTransferPagesAndQuitCleanly) {
  openTransferPage(*a_);
  openTransferPage(*b_);
  for (DrivenApp* app : {a_.get(), b_.get()}) {
    EXPECT_EQ(get(*app, "macHeaderTitle", "text"), "Connect") << app->name();
    EXPECT_EQ(count(*app, "macTransferTab"), 1) << app->name();
    // A command the driver does not know is refused, not guessed at.
    EXPECT_FALSE(app->send("fly macTransferTab").ok);
  }
  must(*a_, "click macActivityTab");
  waitShown(*a_, "macHeaderTitle text=Activity");
  // B's window is its own: A's navigation does not move it.
  EXPECT_EQ(get(*b_, "macHeaderTitle", "text"), "Connect");
  quitCleanly(*a_);
  quitCleanly(*b_);
}

TEST_F(TwoAppsLab, PinPairingCarriesFilesBothWaysAndADisconnectEndsTheLinkOnBothSides) {
  meetOnTheConnectPages();
  const std::string pin = startPINPairing();

  // Junk between the digits and a seventh digit: the field keeps the first six digits only.
  const std::string typed =
      "x" + pin.substr(0, 2) + " -" + pin.substr(2, 3) + "b" + pin.substr(5) + "7";
  must(*a_, "type macSixDigitPIN " + DrivenApp::quoted(typed));
  EXPECT_EQ(get(*a_, "macSixDigitPIN", "text"), pin);
  must(*a_, "click macPairDevice");
  waitShown(*a_, "macPINMessage text=" + DrivenApp::quoted(kWaitingForApproval));
  must(*b_, "click macApproveConnection");
  waitShown(*a_, "macConnectedPanel");
  waitShown(*b_, "macConnectedPanel");

  const fs::path outgoing = dir_ / "outgoing";
  fs::create_directories(outgoing);
  const fs::path empty = outgoing / "empty.bin";
  const fs::path large = outgoing / "five-mebibytes.bin";
  writeFile(empty, {});
  writeFile(large, patternBytes(5 * 1024 * 1024, 7));
  sendOverTheLink(*a_, {empty, large});
  expectRestored(*b_, {empty, large});

  const fs::path back = outgoing / "reply.txt";
  writeFile(back, patternBytes(1000, 3));
  sendOverTheLink(*b_, {back});
  expectRestored(*a_, {back});

  must(*a_, "click macDisconnect");
  waitShown(*a_, "macConnectPage");
  waitGone(*b_, "macConnectedPanel");
  waitShown(*b_, "macConnectPage");
  quitCleanly(*a_);
  quitCleanly(*b_);
}

TEST_F(TwoAppsLab, ATypedCodeLinksAndThreeWrongPINsAreRejected) {
  // The typed-code path: B's code, as its QR shows it, typed into A's pairing-link pane.
  const std::string code = openPairingLinkPaneOnBsCode();
  ASSERT_EQ(code.rfind("TD2L.", 0), 0u) << code;
  waitShown(*a_, "macSendPairingCode");
  must(*a_, "type macSendPairingCode " + DrivenApp::quoted(code));
  waitShown(*a_, "macConnectedPanel");
  waitShown(*b_, "macConnectedPanel");
  must(*a_, "click macDisconnect");
  waitShown(*a_, "macConnectPage");
  waitShown(*b_, "macConnectPage");

  // Three wrong PINs: the first two are refused on the spot, the third ends the pairing.
  must(*b_, "click macShowMyCode");
  waitShown(*b_, "macShowPairingQR");
  const std::string pin = startPINPairing();
  const std::string wrong = wrongPIN(pin);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    must(*a_, "type macSixDigitPIN " + DrivenApp::quoted("\b\b\b\b\b\b" + wrong));
    ASSERT_EQ(get(*a_, "macSixDigitPIN", "text"), wrong);
    must(*a_, "click macPairDevice");
    if (attempt < 3) {
      waitShown(*a_, "macPINMessage text=" + DrivenApp::quoted(kPINMismatch));
    }
  }
  waitShown(*a_, "macTransferNoticeText text=" + DrivenApp::quoted(kPINRejected));
  // B's host still waits for its own decision; approving the pairing A gave up links nobody.
  must(*b_, "click macApproveConnection");
  waitGone(*b_, "macHostedPINPanel");
  EXPECT_EQ(count(*a_, "macConnectedPanel"), 0);
  EXPECT_EQ(count(*b_, "macConnectedPanel"), 0);
  quitCleanly(*a_);
  quitCleanly(*b_);
}

// The pasted-code path: B's code, as its QR shows it, on A's clipboard and into A's pairing-link
// pane with Paste. Fault pinned: Paste filled the field but never linked the two devices.
TEST_F(TwoAppsLab, APastedCodeLinksAndBothWindowsShowTheConnectedPanel) {
  const std::string code = openPairingLinkPaneOnBsCode();
  ASSERT_EQ(code.rfind("TD2L.", 0), 0u) << code;
  waitShown(*a_, "macPastePairingCode");
  must(*a_, "clipboard " + DrivenApp::quoted(code));
  must(*a_, "click macPastePairingCode");
  waitShown(*a_, "macConnectedPanel");
  waitShown(*b_, "macConnectedPanel");
  EXPECT_EQ(count(*b_, "macVerifiedReceiver"), 1);
  quitCleanly(*a_);
  quitCleanly(*b_);
}

// A's avahi-daemon starts only after A (netlab --avahi-late). Fault pinned: without the daemon
// hosting a PIN waited for the whole window and entering one asked to choose among no devices,
// saying nothing of why; and only a restart would have found the daemon once it ran.
TEST_F(TwoAppsLab, LateDaemonPINPairingSaysWhyAtOnceAndWorksOnceTheDaemonRuns) {
  const std::string startDaemon = environment("TINDREL_NETLAB_START_NEAR_AVAHI");
  if (startDaemon.empty()) GTEST_SKIP() << "needs a late near daemon: netlab --avahi-late";
  openTransferPage(*a_);
  openTransferPage(*b_);
  waitShown(*a_, "macConnectPage");
  const std::string unavailable =
      "macNearbyUnavailableText text=" + DrivenApp::quoted(kNoAvahiDaemon);

  // Hosting: the line instead of the wait, and the pairing link offered.
  must(*a_, "click macShowMyCode");
  waitShown(*a_, "macShowPairingQR");
  waitShown(*a_, "macPairWithPIN enabled=true");
  must(*a_, "click macPairWithPIN");
  waitShown(*a_, "macWaitingForPeer");
  waitShown(*a_, unavailable);
  EXPECT_EQ(count(*a_, "macWaitingForNearbyDevice"), 0);
  must(*a_, "click macUsePairingLink");
  waitShown(*a_, "macSendPairingCode");
  // Entering: the same line at once, and nobody to pair with.
  must(*a_, "click macEnterPINButton");
  waitShown(*a_, "macPINEntryPanel");
  waitShown(*a_, unavailable);
  must(*a_, "type macSixDigitPIN 123456");
  EXPECT_EQ(get(*a_, "macPairDevice", "enabled"), "false");
  must(*a_, "click macPINBack");
  waitGone(*a_, "macPINEntryPanel");

  ASSERT_EQ(std::system(startDaemon.c_str()), 0) << "the near avahi-daemon did not start";

  // The same window, without a restart and without leaving its page: A's browse, which waited
  // for the daemon, finds B.
  must(*b_, "click macShowMyCode");
  waitShown(*b_, "macShowPairingQR");
  waitCount(*a_, 1, "macNearbyDevice");
  closeCodePopover(*b_);

  // A hosts and B finds it: A's advertisement, made before the daemon ran, is out now.
  must(*a_, "click macShowMyCode");
  waitShown(*a_, "macPairWithPIN enabled=true");
  must(*a_, "click macPairWithPIN");
  waitShown(*a_, "macWaitingForNearbyDevice");
  EXPECT_EQ(count(*a_, "macNearbyUnavailable"), 0);
  must(*b_, "click macEnterPINButton");
  waitShown(*b_, "macPINEntryPanel");
  waitShown(*b_, "macPINPeerButton");
  must(*b_, "click macPINPeerButton");
  waitShown(*a_, "macHostedPINDigits");
  waitShown(*b_, "macPINCountdown");
  const std::string pin = get(*a_, "macHostedPINDigits", "pin");
  ASSERT_EQ(pin.size(), 6u) << pin;
  must(*b_, "type macSixDigitPIN " + DrivenApp::quoted(pin));
  must(*b_, "click macPairDevice");
  waitShown(*b_, "macPINMessage text=" + DrivenApp::quoted(kWaitingForApproval));
  must(*a_, "click macApproveConnection");
  waitShown(*a_, "macConnectedPanel");
  waitShown(*b_, "macConnectedPanel");
  quitCleanly(*a_);
  quitCleanly(*b_);
}

}  // namespace
}  // namespace tindrel::testing
