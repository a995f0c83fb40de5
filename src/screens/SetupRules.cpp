/*
 * Derives what the set-up page and its send pane show from plain input structs. The functions keep
 * no state, so equal inputs give equal answers and the caller has to ask again after an input
 * changes. The transfer method is the main split: several rules look at the relay, the account or
 * the receiver check only for wireless.
 */
#include "screens/SetupRules.h"

#include "formats/Unicode.h"

namespace tindrel::screens {

std::string_view setupTitle(MacMethod method) {
  return method == MacMethod::cable ? "Cable transfer" : "Connect";
}

bool showsDirectionPicker(const SetupInputs& in) {
  return in.method == MacMethod::cable || in.hasRelay;
}

// The account gate comes before the direction, so a wireless receive that requires a plan shows
// the prompt and not the receive card. Cable ignores wirelessRequiresPlan.
SetupBody setupBody(const SetupInputs& in) {
  if (in.method == MacMethod::wireless && in.wirelessRequiresPlan) {
    return SetupBody::linkAccountPrompt;
  }
  if (in.direction == MacDirection::receive) return SetupBody::receiveCard;
  return SetupBody::sendPane;
}

bool showsRetryOpening(const SetupInputs& in) {
  return in.method == MacMethod::wireless && !in.hasRelay && in.wirelessRestoreFailed;
}

int sideCardWidth(MacMethod method) { return method == MacMethod::cable ? 202 : 170; }

std::string progressRowText(bool stopping, std::string_view progress) {
  return stopping ? std::string("Stopping…") : std::string(progress);
}

std::string wirelessGuideLine(bool hasRelay) {
  return hasRelay ? "The receiver can then check for files and open or save them."
                  : "New files appear automatically while receiving is on, even with this window "
                    "closed.";
}

std::string cableGuideDirectionLine(MacDirection direction) {
  return direction == MacDirection::send
             ? "Drag the encrypted packages onto Tindrel. Open Tindrel on iPhone and import the "
               "packages."
             : "Expand Tindrel and drag its encrypted packages onto this computer. Then open them "
               "here.";
}

// The gate needs both an unlinked account and an allowance that asks for the link; either one
// alone still gives the send button.
SendAction sendAction(const SendInputs& in) {
  if (in.method == MacMethod::wireless && !in.accountLinked && in.allowanceNeedsLink) {
    return SendAction::linkAccountGate;
  }
  return SendAction::sendButton;
}

bool sendEnabled(const SendInputs& in) {
  if (in.busy) return false;
  // A running receiver check holds back wireless sends only; a check still marked as running does
  // not block cable.
  if (in.method == MacMethod::wireless && in.checkingReceiver) return false;
  if (!in.hasSelection) return false;
  // A code of nothing but spaces or line breaks trims to empty and leaves the button disabled.
  return !formats::trimWhitespaceAndNewlines(in.sendCode).empty();
}

std::string_view sendButtonText(MacMethod method) {
  return method == MacMethod::cable ? "Prepare packages" : "Send encrypted files";
}

std::string_view chooseButtonText(bool hasSelection) {
  return hasSelection ? "Choose different files…" : "Choose files…";
}

std::string sendInstruction(MacMethod method) {
  return std::string("Ask the receiver for the ") +
         (method == MacMethod::cable ? "cable" : "wireless") + " pairing code shown in Tindrel.";
}

bool showsLocalNetworkParts(const SendInputs& in) {
  return in.method == MacMethod::wireless && !in.hasRelay;
}

bool showsReadyPackages(const SendInputs& in) {
  return in.method == MacMethod::cable && in.hasPackages;
}

}  // namespace tindrel::screens
