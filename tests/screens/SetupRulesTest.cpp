/*
 * Pins the rules that decide what the setup page and its send pane offer, by calling plain
 * functions without a window or a QML engine. The two table tests fill an inputs struct for each
 * row and compare the answers with that row's expectations. The other two call the functions
 * directly, and the last one changes a single SendInputs step by step, so its lines depend on
 * their order.
 */
#include <gtest/gtest.h>

#include "screens/Codes.h"
#include "screens/SetupRules.h"

namespace tindrel::screens {
namespace {

constexpr auto kWireless = MacMethod::wireless;
constexpr auto kCable = MacMethod::cable;
constexpr auto kSend = MacDirection::send;
constexpr auto kReceive = MacDirection::receive;

// The inputs in each row are filled by position: method, direction, relay, plan, failed check, and
// a last flag that is false throughout. A new bool in the middle of SetupInputs would shift the
// values without a compile error.
struct BodyCase {
  const char* name;
  SetupInputs in;
  SetupBody body;
  bool directionPicker;
  bool retry;
};

// The main card by method × direction × relay × plan × failed check.
TEST(SetupRulesTest, BodyPickersAndRetryByMethodDirectionRelayPlanAndFailedCheck) {
  // The cable rows keep the direction picker and ignore both the plan and a failed check. With a
  // relay the plan swaps the card for the account prompt but leaves the picker; without one,
  // wireless has no picker at all. Retry is expected in one row only: wireless, no relay, plan
  // required and the check failed.
  const BodyCase cases[] = {
      {"cable send", {kCable, kSend, false, false, false, false}, SetupBody::sendPane, true, false},
      {"cable receive", {kCable, kReceive, false, false, false, false}, SetupBody::receiveCard,
       true, false},
      {"cable ignores the plan", {kCable, kSend, false, true, false, false}, SetupBody::sendPane,
       true, false},
      {"cable never offers retry", {kCable, kReceive, false, false, true, false},
       SetupBody::receiveCard, true, false},
      {"relay send", {kWireless, kSend, true, false, false, false}, SetupBody::sendPane, true,
       false},
      {"relay receive", {kWireless, kReceive, true, false, false, false}, SetupBody::receiveCard,
       true, false},
      {"relay with plan gate", {kWireless, kReceive, true, true, false, false},
       SetupBody::linkAccountPrompt, true, false},
      {"relay never offers retry", {kWireless, kReceive, true, false, true, false},
       SetupBody::receiveCard, true, false},
      {"local gate on send", {kWireless, kSend, false, true, false, false},
       SetupBody::linkAccountPrompt, false, false},
      {"local gate on receive", {kWireless, kReceive, false, true, false, false},
       SetupBody::linkAccountPrompt, false, false},
      {"local failed check offers retry", {kWireless, kSend, false, true, true, false},
       SetupBody::linkAccountPrompt, false, true},
      {"local without plan gate", {kWireless, kSend, false, false, false, false},
       SetupBody::sendPane, false, false},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message; the EXPECT checks let the remaining rows run after one
    // fails.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(setupBody(c.in), c.body);
    EXPECT_EQ(showsDirectionPicker(c.in), c.directionPicker);
    EXPECT_EQ(showsRetryOpening(c.in), c.retry);
  }
}

TEST(SetupRulesTest, TitleSideCardAndProgressRow) {
  EXPECT_EQ(setupTitle(kCable), "Cable transfer");
  EXPECT_EQ(setupTitle(kWireless), "Connect");
  EXPECT_EQ(sideCardWidth(kCable), 202);
  EXPECT_EQ(sideCardWidth(kWireless), 170);
  EXPECT_EQ(progressRowText(false, "Sealing 2 files"), "Sealing 2 files");
  // Once stopping, the row drops the text it was given.
  EXPECT_EQ(progressRowText(true, "Sealing 2 files"), "Stopping…");
  // Only a difference is required here, so the wording of these lines can change without touching
  // the test.
  EXPECT_NE(wirelessGuideLine(true), wirelessGuideLine(false));
  EXPECT_NE(cableGuideDirectionLine(kSend), cableGuideDirectionLine(kReceive));
  // find() gives npos when the word is absent: the receive line must not mention "Mac".
  EXPECT_EQ(cableGuideDirectionLine(kReceive).find("Mac"), std::string::npos);
}

struct SendCase {
  const char* name;
  SendInputs in;
  bool enabled;
};

TEST(SendRulesTest, SendButtonEnabling) {
  const std::string code = testcodes::kRelayCode;
  // Most rows are the ready case with one thing changed. A running receiver check blocks wireless
  // but not cable. The code counts as present when something other than whitespace is in it: "
  // \n\t " is empty, "  x  " is not. Its format is not judged here, so "nonsense" still enables
  // the button.
  const SendCase cases[] = {
      {"ready", {.method = kWireless, .busy = false, .checkingReceiver = false, .hasSelection = true, .sendCode = code}, true},
      {"busy", {.method = kWireless, .busy = true, .checkingReceiver = false, .hasSelection = true, .sendCode = code}, false},
      {"checking the receiver", {.method = kWireless, .busy = false, .checkingReceiver = true, .hasSelection = true, .sendCode = code}, false},
      {"cable ignores the receiver check", {.method = kCable, .busy = false, .checkingReceiver = true, .hasSelection = true, .sendCode = code}, true},
      {"no files", {.method = kWireless, .busy = false, .checkingReceiver = false, .hasSelection = false, .sendCode = code}, false},
      {"empty code", {.method = kWireless, .busy = false, .checkingReceiver = false, .hasSelection = true, .sendCode = ""}, false},
      {"only spaces and newlines", {.method = kWireless, .busy = false, .checkingReceiver = false, .hasSelection = true, .sendCode = " \n\t "}, false},
      {"surrounding spaces count as present", {.method = kWireless, .busy = false, .checkingReceiver = false, .hasSelection = true, .sendCode = "  x  "}, true},
      {"a bad code is left to the send", {.method = kCable, .busy = false, .checkingReceiver = false, .hasSelection = true, .sendCode = "nonsense"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sendEnabled(c.in), c.enabled);
  }
}

TEST(SendRulesTest, GateLabelsAndLocalNetworkParts) {
  SendInputs in;
  in.method = kWireless;
  in.accountLinked = false;
  in.allowanceNeedsLink = true;
  // The gate needs all three: wireless, no linked account, and an allowance that asks for a link.
  // Each step below breaks one of them and puts the one before back, so each is shown to be
  // necessary.
  EXPECT_EQ(sendAction(in), SendAction::linkAccountGate);
  in.method = kCable;
  EXPECT_EQ(sendAction(in), SendAction::sendButton);
  in.method = kWireless;
  in.accountLinked = true;
  EXPECT_EQ(sendAction(in), SendAction::sendButton);
  in.accountLinked = false;
  in.allowanceNeedsLink = false;
  EXPECT_EQ(sendAction(in), SendAction::sendButton);

  EXPECT_EQ(sendButtonText(kCable), "Prepare packages");
  EXPECT_EQ(sendButtonText(kWireless), "Send encrypted files");
  EXPECT_EQ(chooseButtonText(false), "Choose files…");
  EXPECT_EQ(chooseButtonText(true), "Choose different files…");
  EXPECT_EQ(sendInstruction(kCable), "Ask the receiver for the cable pairing code shown in Tindrel.");

  // The method is still wireless from the steps above, so the relay alone decides these two
  // answers.
  in.hasRelay = true;
  EXPECT_FALSE(showsLocalNetworkParts(in));
  in.hasRelay = false;
  EXPECT_TRUE(showsLocalNetworkParts(in));
  in.hasPackages = true;
  EXPECT_FALSE(showsReadyPackages(in));  // packages of a cable send stay off the wireless pane
  in.method = kCable;
  EXPECT_TRUE(showsReadyPackages(in));
  // The relay is still off, so here it is the cable method that hides the local-network parts.
  EXPECT_FALSE(showsLocalNetworkParts(in));
}

}  // namespace
}  // namespace tindrel::screens
