/*
 * Translates the properties set from QML into the rules' input structs, and the rules' answers
 * back into types QML can read. Nothing is cached: the getters read the members at the moment of
 * the call, so a binding evaluated again sees the present values.
 */
#include "screens/SetupView.h"

namespace tindrel::screens {

namespace {

// Passes the length along because a string_view need not end in a null character. The bytes are
// read as UTF-8, which the ellipsis in "Stopping…" needs.
QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

}  // namespace

SetupInputs SetupView::setup() const {
  SetupInputs in;
  // The comparison is exact and anything else falls back: "cable" in lower case gives wireless,
  // just as an unknown direction gives send.
  in.method = method_ == QLatin1String("Cable") ? MacMethod::cable : MacMethod::wireless;
  in.direction = direction_ == QLatin1String("Receive") ? MacDirection::receive : MacDirection::send;
  in.hasRelay = hasRelay_;
  in.wirelessRequiresPlan = requiresPlan_;
  in.wirelessRestoreFailed = restoreFailed_;
  in.busy = busy_;
  return in;
}

// Method and relay come from the set-up inputs, so the send rules and the page rules cannot
// disagree about them.
static SendInputs sendInputs(const SetupInputs& s, bool busy, const QString& status,
                           bool hasSelection, const QString& code, bool linked, bool needsLink,
                           bool packages) {
  SendInputs in;
  in.method = s.method;
  in.busy = busy;
  // Only "checking" matters to the send rules; "verified" and "unverified" have the same effect as
  // no status.
  in.checkingReceiver = status == QLatin1String("checking");
  in.hasSelection = hasSelection;
  in.sendCode = code.toStdString();
  in.accountLinked = linked;
  in.allowanceNeedsLink = needsLink;
  in.hasRelay = s.hasRelay;
  in.hasPackages = packages;
  return in;
}

SendInputs SetupView::send() const {
  return sendInputs(setup(), busy_, receiverStatus_, hasSelection_, sendCode_,
                         accountLinked_, allowanceNeedsLink_, hasPackages_);
}

QString SetupView::title() const { return text(setupTitle(setup().method)); }
// The screens:: prefix is needed because the member has the same name and would hide the rule
// inside the class.
bool SetupView::showsDirectionPicker() const { return screens::showsDirectionPicker(setup()); }

QString SetupView::body() const {
  switch (setupBody(setup())) {
    case SetupBody::linkAccountPrompt: return QStringLiteral("linkAccountPrompt");
    case SetupBody::receiveCard: return QStringLiteral("receiveCard");
    case SetupBody::sendPane: return QStringLiteral("sendPane");
  }
  // Reached only by a value outside the enum; a new SetupBody needs its own case, or the page gets
  // an empty name.
  return {};
}

bool SetupView::showsRetry() const { return showsRetryOpening(setup()); }
int SetupView::sideCardWidth() const { return screens::sideCardWidth(setup().method); }
QString SetupView::progressRowText() const {
  return text(screens::progressRowText(stopping_, progressText_.toStdString()));
}
bool SetupView::sendGate() const { return sendAction(send()) == SendAction::linkAccountGate; }
bool SetupView::sendEnabled() const { return screens::sendEnabled(send()); }
QString SetupView::sendButtonText() const { return text(screens::sendButtonText(setup().method)); }
QString SetupView::chooseButtonText() const {
  return text(screens::chooseButtonText(hasSelection_));
}
QString SetupView::instruction() const { return text(sendInstruction(setup().method)); }
bool SetupView::showsLocalNetworkParts() const { return screens::showsLocalNetworkParts(send()); }
bool SetupView::showsReadyPackages() const { return screens::showsReadyPackages(send()); }
QString SetupView::wirelessGuideLine() const { return text(screens::wirelessGuideLine(hasRelay_)); }
QString SetupView::cableGuideLine() const {
  return text(cableGuideDirectionLine(setup().direction));
}

}  // namespace tindrel::screens
