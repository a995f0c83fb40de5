#pragma once

#include <string>
#include <string_view>

#include "controller/MacMethod.h"

namespace tindrel::screens {

using controller::MacDirection;
using controller::MacMethod;

// What the Transfer set-up page reads of the window and the model.
struct SetupInputs {
  MacMethod method = MacMethod::wireless;
  MacDirection direction = MacDirection::send;
  bool hasRelay = false;           // a relay origin is configured
  bool wirelessRequiresPlan = false;
  bool wirelessRestoreFailed = false;
  bool busy = false;
};

// The content of the set-up page's main card.
enum class SetupBody { linkAccountPrompt, receiveCard, sendPane };

std::string_view setupTitle(MacMethod method);
bool showsDirectionPicker(const SetupInputs& in);
// First match wins: the account gate, then the receive card, then the send pane.
SetupBody setupBody(const SetupInputs& in);
// "Retry opening files" is offered only in local-network mode after a failed check.
bool showsRetryOpening(const SetupInputs& in);
// The side card's fixed width: the cable guide needs more room than the wireless one.
int sideCardWidth(MacMethod method);
// The progress row's text; the operation's own text is shown unchanged.
std::string progressRowText(bool stopping, std::string_view progress);

// Lines of the how-to card beside the set-up content, title first.
std::string wirelessGuideLine(bool hasRelay);
std::string cableGuideDirectionLine(MacDirection direction);

// The send pane.
struct SendInputs {
  MacMethod method = MacMethod::wireless;
  bool busy = false;
  bool checkingReceiver = false;  // the receiver check is running
  bool hasSelection = false;
  std::string sendCode;
  bool accountLinked = true;
  bool allowanceNeedsLink = false;
  bool hasRelay = false;
  bool hasPackages = false;
};

enum class SendAction { linkAccountGate, sendButton };

SendAction sendAction(const SendInputs& in);
bool sendEnabled(const SendInputs& in);
std::string_view sendButtonText(MacMethod method);
std::string_view chooseButtonText(bool hasSelection);
std::string sendInstruction(MacMethod method);
// Nearby receivers and the receiver status exist only for local-network sends.
bool showsLocalNetworkParts(const SendInputs& in);
bool showsReadyPackages(const SendInputs& in);

}  // namespace tindrel::screens
