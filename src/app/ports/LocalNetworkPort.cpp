#include "app/ports/LocalNetworkPort.h"

#include <algorithm>

namespace tindrel::app {

namespace {

constexpr std::chrono::seconds kCountdownTick{1};

QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

screens::PromptFacts facts(const std::shared_ptr<lan::LANPinPrompt>& prompt,
                           LocalNetworkPort::TimePoint now) {
  if (!prompt) return {};
  return {true, !prompt->accepted().has_value() && now < prompt->deadline()};
}

}  // namespace

// Every value the page reads, to announce a change only when one of them differs.
struct LocalNetworkPort::Shown {
  QVariantList values;
  bool operator==(const Shown&) const = default;
};

LocalNetworkPort::LocalNetworkPort(QObject* parent)
    : QObject(parent), nearby_([this] { startBrowse(); }, [this] { stopBrowse(); }) {
  tick_.setInterval(kCountdownTick);
  connect(&tick_, &QTimer::timeout, this, &LocalNetworkPort::announce);
}

LocalNetworkPort::~LocalNetworkPort() = default;

screens::PinState LocalNetworkPort::pinState() const {
  const auto hosted = hostedPrompt();
  return screens::pinState({hosted && hosted->displayedPIN(), enteringPIN_, hasOutgoingPrompt(),
                            openingPIN(), pinArmed()});
}

QString LocalNetworkPort::pinStateName() const {
  switch (pinState()) {
    case screens::PinState::hosted:
      return QStringLiteral("hosted");
    case screens::PinState::entering:
      return QStringLiteral("entering");
    case screens::PinState::waiting:
      return QStringLiteral("waiting");
    case screens::PinState::idle:
      return QStringLiteral("idle");
  }
  return {};
}

QString LocalNetworkPort::hostedPINText() const {
  const auto hosted = hostedPrompt();
  return hosted && hosted->displayedPIN() ? QString::fromStdString(*hosted->displayedPIN())
                                          : QString();
}

QString LocalNetworkPort::hostedCountdown() const {
  const auto hosted = hostedPrompt();
  return hosted ? text(screens::countdownText(hosted->deadline() - now())) : QString();
}

bool LocalNetworkPort::approveEnabled() const {
  return screens::approveEnabled(facts(hostedPrompt(), now()));
}

QString LocalNetworkPort::outgoingCountdown() const {
  const auto outgoing = outgoingPrompt();
  return outgoing ? text(screens::countdownText(outgoing->deadline() - now())) : QString();
}

bool LocalNetworkPort::pairDeviceEnabled() const {
  return screens::pairDeviceEnabled(
      pinText_.toStdString(), openingPIN(), facts(outgoingPrompt(), now()),
      nearbyAvailability() == platform::dnssd::Availability::available);
}

QString LocalNetworkPort::nearbyUnavailableText() const {
  return text(screens::nearbyUnavailableText(nearbyAvailability()));
}

QString LocalNetworkPort::popoverCode() const {
  const QString code = wirelessReceiveCode();
  return screens::codePopoverShowsCode(code.toStdString(), wirelessReceiveEnabled(),
                                       wirelessCodeExpired())
             ? code
             : QString();
}

const std::vector<LocalNetworkPort::Peer>& LocalNetworkPort::nearby() const {
  static const std::vector<Peer> kNone;
  return consumer_ ? nearby_.list(*consumer_) : kNone;
}

QVariantList LocalNetworkPort::nearbyDevices() const {
  QVariantList devices;
  for (const auto& peer : nearby()) {
    devices << QVariantMap{
        {QStringLiteral("id"), QString::fromStdString(peer.id)},
        {QStringLiteral("name"), QString::fromStdString(peer.name)},
        {QStringLiteral("supportsPIN"), peer.supportsPIN},
        {QStringLiteral("status"), text(screens::nearbyStatus(peer.supportsPIN))}};
  }
  return devices;
}

QVariantList LocalNetworkPort::pinPeers() const {
  QVariantList peers;
  for (const QVariant& device : nearbyDevices()) {
    if (device.toMap().value(QStringLiteral("supportsPIN")).toBool()) peers << device;
  }
  return peers;
}

QVariantList LocalNetworkPort::receivers() const {
  QVariantList receivers;
  if (!paneConsumer_) return receivers;
  const Peer* chosen = nearby_.chosen(*paneConsumer_);
  for (const auto& peer : nearby_.list(*paneConsumer_)) {
    receivers << QVariantMap{{QStringLiteral("id"), QString::fromStdString(peer.id)},
                             {QStringLiteral("name"), QString::fromStdString(peer.name)},
                             {QStringLiteral("chosen"), chosen && chosen->id == peer.id}};
  }
  return receivers;
}

QString LocalNetworkPort::chosenReceiverName() const {
  const Peer* chosen = paneConsumer_ ? nearby_.chosen(*paneConsumer_) : nullptr;
  return chosen ? QString::fromStdString(chosen->name) : QString();
}

QStringList LocalNetworkPort::nearbyNames() const {
  QStringList names;
  for (const auto& peer : nearby()) names << QString::fromStdString(peer.name);
  return names;
}

double LocalNetworkPort::incomingFraction() const {
  const auto file = incoming();
  return file ? screens::incomingFraction(file->bytes, file->total) : 0.0;
}

QStringList LocalNetworkPort::pinDigits() const {
  const std::string pin = pinText_.toStdString();
  QStringList digits;
  for (std::size_t i = 0; i < screens::kPINLength; ++i) {
    digits << QString::fromStdString(screens::digitBoxText(i, pin));
  }
  return digits;
}

int LocalNetworkPort::pinHighlight() const {
  const auto typed = static_cast<std::size_t>(pinText_.size());
  for (std::size_t i = 0; i < screens::kPINLength; ++i) {
    if (screens::digitBoxHighlighted(i, typed, true)) return static_cast<int>(i);
  }
  return -1;
}

void LocalNetworkPort::setPinText(const QString& typed) {
  pinText_ = QString::fromStdString(screens::filterPIN(typed.toStdString()));
  // Announced even when the filtered text is unchanged, so a field that showed the rejected
  // characters takes the kept text back.
  shown_.reset();
  announce();
}

void LocalNetworkPort::setShowingCodeQR(bool showing) {
  showingCodeQR_ = showing;
  followCodeWait();
  announce();
}

void LocalNetworkPort::followCodeWait() {
  if (!showingCodeQR_ || codeWaitQueued_) return;
  codeWaitQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        codeWaitQueued_ = false;
        // The flag is the window's, shared with the receive card's popover, which shows a code
        // it already has; only the connect page's popover waits for one.
        if (!showingCodeQR_ || !browsing()) return;
        if (screens::codePopoverWaits(!popoverCode().isEmpty(), busy())) return;
        showingCodeQR_ = false;
        announce();
      },
      Qt::QueuedConnection);
}

void LocalNetworkPort::setBrowsing(bool on) {
  if (on == consumer_.has_value()) return;
  if (on) {
    nearby_.setOwnSession(screens::ownSessionID(wirelessReceiveCode().toStdString()));
    consumer_ = nearby_.join();
  } else {
    nearby_.leave(*consumer_);
    consumer_.reset();
    // The disclosure belongs to the connect page: it is closed when the page comes back.
    pairingLinkExpanded_ = false;
  }
  // Announced on the next turn: the page turns browsing on and off as it comes and goes, which
  // happens while it reacts to this port's own change.
  QMetaObject::invokeMethod(this, &LocalNetworkPort::announce, Qt::QueuedConnection);
}

void LocalNetworkPort::setPairingLinkExpanded(bool expanded) {
  pairingLinkExpanded_ = expanded;
  announce();
}

void LocalNetworkPort::setSendPaneShown(bool shown) {
  if (shown == paneConsumer_.has_value()) return;
  if (shown) {
    nearby_.setOwnSession(screens::ownSessionID(wirelessReceiveCode().toStdString()));
    paneConsumer_ = nearby_.join();
    // The check starts as its status comes on screen, with the code already in the field. On
    // the next turn, as the pane comes on screen while the page reacts to a change; a change of
    // the code before then starts the run itself, and this one is dropped.
    paneRunDue_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (paneConsumer_ && paneRunDue_) startCheckRun();
        },
        Qt::QueuedConnection);
  } else {
    // Leaving empties the pane's list and forgets its choice; the check's run is cancelled and
    // its status stays until the next run sets it.
    nearby_.leave(*paneConsumer_);
    paneConsumer_.reset();
    paneRunDue_ = false;
    check_.cancel();
  }
  QMetaObject::invokeMethod(this, &LocalNetworkPort::announce, Qt::QueuedConnection);
}

void LocalNetworkPort::chooseReceiver(const QString& peerID) {
  if (!paneConsumer_) return;
  nearby_.choose(*paneConsumer_, peerID.toStdString());
  announce();
}

void LocalNetworkPort::resetWindowState() {
  pinText_.clear();
  pinMessage_.clear();
  enteringPIN_ = false;
  showingCodeQR_ = false;
  pairingLinkExpanded_ = false;
  announce();
}

void LocalNetworkPort::beginPINEntry(const QString& peerID) {
  pinText_.clear();
  pinMessage_.clear();
  enteringPIN_ = true;
  if (!peerID.isEmpty()) {
    // A copy: the model's change while pairing starts rebuilds the list the peer came from.
    if (const Peer* peer = findNearby(peerID)) startPINPairing(Peer(*peer));
  }
  announce();
}

void LocalNetworkPort::deviceTapped(const QString& peerID) {
  const Peer* peer = findNearby(peerID);
  if (!peer) return;
  if (peer->supportsPIN) {
    beginPINEntry(peerID);
  } else {
    setPinMessage(QString::fromStdString(screens::noPINMessage(peer->name)));
  }
}

void LocalNetworkPort::showMyCode() {
  // Fault mended: while an operation runs the runner drops the request, and the popover would
  // wait for a code that never comes.
  if (!codeActionsEnabled()) return;
  if (screens::showMyCodeCreatesCode(wirelessReceiveEnabled(), wirelessCodeExpired())) {
    createWirelessCode();
  }
  setShowingCodeQR(true);
}

void LocalNetworkPort::pairWithPIN() {
  if (!codeActionsEnabled()) return;
  showingCodeQR_ = false;
  armPIN();
  announce();
}

void LocalNetworkPort::leavePINEntry() {
  cancelPIN();
  enteringPIN_ = false;
  pinMessage_.clear();
  pinText_.clear();
  announce();
}

QString LocalNetworkPort::noNearbyText() const {
  return text(screens::noNearbyDevicesText(nearbyAvailability()));
}

void LocalNetworkPort::usePairingLink() {
  leavePINEntry();
  pairingLinkExpanded_ = true;
  announce();
}

void LocalNetworkPort::submitPIN() {
  const auto outgoing = outgoingPrompt();
  const auto decision = screens::submitPIN(outgoing != nullptr, nearby());
  switch (decision.action) {
    case screens::SubmitAction::approveOutgoing: {
      if (pinText_.size() != static_cast<qsizetype>(screens::kPINLength)) return;
      // A late answer is refused by the prompt itself; the message then says why.
      const bool approved = outgoing->approve(pinText_.toStdString());
      const bool expired = !approved && now() >= outgoing->deadline();
      setPinMessage(text(screens::outgoingAnswerMessage(approved, expired)));
      return;
    }
    case screens::SubmitAction::startPairing:
      if (!pairDeviceEnabled()) return;
      if (const Peer* peer = findNearby(QString::fromStdString(decision.peerID))) {
        startPINPairing(Peer(*peer));
      }
      announce();
      return;
    case screens::SubmitAction::choosePeer:
      // Without nearby discovery no device can show up to be chosen; the page says why already.
      if (!nearbyUnavailableText().isEmpty()) return;
      setPinMessage(text(screens::kChooseDevice));
      return;
  }
}

void LocalNetworkPort::pastePIN() { setPinText(clipboardText()); }

void LocalNetworkPort::pairWithPeer(const QString& peerID) {
  if (const Peer* peer = findNearby(peerID)) startPINPairing(Peer(*peer));
  announce();
}

void LocalNetworkPort::approveConnection() {
  const auto hosted = hostedPrompt();
  if (!hosted) return;
  if (hosted->approve(std::nullopt)) {
    setPinMessage(text(screens::kWaitingForOtherDevice));
  } else {
    announce();
  }
}

void LocalNetworkPort::cancelIncomingFile() {
  const QString code = wirelessReceiveCode();
  if (code.isEmpty()) return;
  cancelIncoming(code);
}

QString LocalNetworkPort::receiverStatus() const {
  switch (check_.status()) {
    case screens::ReceiverCheck::Status::none:
      return {};
    case screens::ReceiverCheck::Status::checking:
      return QStringLiteral("checking");
    case screens::ReceiverCheck::Status::verified:
      return QStringLiteral("verified");
    case screens::ReceiverCheck::Status::unverified:
      return QStringLiteral("unverified");
  }
  return {};
}

void LocalNetworkPort::editSendCode(const QString& code) { setSendCode(code); }

void LocalNetworkPort::startCheckRun() {
  paneRunDue_ = false;
  runCheck(check_.start(sendCode().toStdString()));
}

void LocalNetworkPort::runCheck(const std::optional<screens::ReceiverCheck::Request>& request) {
  if (request) {
    const QString code = QString::fromStdString(request->code);
    if (request->kind == screens::ReceiverCheck::Request::Kind::link) {
      startLink(code, request->run);
    } else {
      startCheck(code, request->run);
    }
  }
  announce();
}

void LocalNetworkPort::linkFinished(std::uint64_t run, bool linked) {
  runCheck(check_.linkFinished(run, linked));
}

void LocalNetworkPort::checkFinished(std::uint64_t run, bool holdsToken) {
  check_.checkFinished(run, holdsToken, sendCode().toStdString());
  announce();
}

void LocalNetworkPort::deliverNearby(const std::vector<Peer>& peers) {
  nearby_.setOwnSession(screens::ownSessionID(wirelessReceiveCode().toStdString()));
  nearby_.deliver(peers);
  emit nearbyChanged();
  announce();
}

void LocalNetworkPort::modelChanged() {
  const QString peer = wirelessPeerCode();
  if (peer != lastPeerCode_) {
    lastPeerCode_ = peer;
    // A newly linked peer ends the PIN entry.
    if (!peer.isEmpty()) {
      pinText_.clear();
      pinMessage_.clear();
      enteringPIN_ = false;
      showingCodeQR_ = false;
    }
  }
  // The check is keyed by the send code: every change, whoever made it, starts a new run while
  // the pane shows, and the new run supersedes the one before.
  const QString code = sendCode();
  if (code != lastSendCode_) {
    lastSendCode_ = code;
    if (paneConsumer_) startCheckRun();
  }
  followCodeWait();
  // This device's own advertisement follows its current receive code.
  if (nearby_.browsing()) {
    nearby_.setOwnSession(screens::ownSessionID(wirelessReceiveCode().toStdString()));
    emit nearbyChanged();
  }
  announce();
}

void LocalNetworkPort::setPinMessage(QString message) {
  pinMessage_ = std::move(message);
  announce();
}

const LocalNetworkPort::Peer* LocalNetworkPort::findNearby(const QString& peerID) const {
  const std::string id = peerID.toStdString();
  const auto& peers = nearby();
  const auto found =
      std::find_if(peers.begin(), peers.end(), [&](const Peer& p) { return p.id == id; });
  return found == peers.end() ? nullptr : &*found;
}

LocalNetworkPort::Shown LocalNetworkPort::snapshot() const {
  return Shown{QVariantList{pinStateName(),
                            linked(),
                            busy(),
                            noticeText(),
                            noticeIsError(),
                            hostedPINText(),
                            hostedCountdown(),
                            approveEnabled(),
                            hasOutgoingPrompt(),
                            outgoingCountdown(),
                            openingPIN(),
                            pairDeviceEnabled(),
                            nearbyUnavailableText(),
                            popoverCode(),
                            nearbyDevices(),
                            selectedFiles(),
                            sendCode(),
                            restoreFailed(),
                            incomingFile(),
                            incomingFraction(),
                            receiverStatus(),
                            pinText_,
                            pinMessage_,
                            enteringPIN_,
                            showingCodeQR_,
                            browsing(),
                            pinPeers(),
                            pairingLinkExpanded_,
                            sendPaneShown(),
                            receivers(),
                            chosenReceiverName()}};
}

void LocalNetworkPort::announce() {
  // The countdowns move once a second while a prompt is shown.
  const bool prompts = hostedPrompt() || outgoingPrompt();
  if (prompts && !tick_.isActive()) tick_.start();
  if (!prompts) tick_.stop();
  Shown now = snapshot();
  if (shown_ && *shown_ == now) return;
  shown_ = std::make_unique<Shown>(std::move(now));
  emit stateChanged();
}

}  // namespace tindrel::app
