/*
 * Adapts the transfer model to the interface of the local-network page. Getters read the model at
 * the moment of the call, actions forward to it, and its change signals funnel into the inherited
 * modelChanged(). The model is held weakly: once it is destroyed, its state reads as empty, false
 * or null and the actions on it do nothing. Linking and checking a peer are coroutines launched by
 * startLink and startCheck, which report to linkFinished and checkFinished with the run number
 * they were given. Nearby devices take a separate path, from browse_ to deliverNearby.
 */
#include "app/ports/MacLocalNetworkPort.h"

#include <QClipboard>
#include <QCoroTask>

#include "account/link/MacAccount.h"

namespace tindrel::app {

// `model` must not be null here, since the connections below use it directly; the null checks in
// the other methods cover its later destruction. browse_ is built from the member dnssd_, not from
// the parameter, which has already been moved from by then.
MacLocalNetworkPort::MacLocalNetworkPort(controller::MacTransfer* model,
                                         std::shared_ptr<platform::dnssd::DnsSd> dnssd,
                                         QClipboard* clipboard, QObject* parent)
    : LocalNetworkPort(parent),
      model_(model),
      dnssd_(std::move(dnssd)),
      noFiles_(new controller::TransferFileListModel(this)),
      clipboard_(clipboard),
      browse_(dnssd_, [this](const std::vector<Peer>& peers) { deliverNearby(peers); }) {
  using controller::MacTransfer;
  // The braces form one list only because these signals share a signature. A signal with other
  // parameters would not fit and needs a connect of its own.
  for (auto signal :
       {&MacTransfer::busyChanged, &MacTransfer::wirelessPeerCodeChanged,
        &MacTransfer::openingPINChanged, &MacTransfer::pinArmedChanged,
        &MacTransfer::hostedPINChanged, &MacTransfer::outgoingPINChanged,
        &MacTransfer::wirelessReceiveCodeChanged, &MacTransfer::wirelessReceiveEnabledChanged,
        &MacTransfer::wirelessCodeExpiredChanged, &MacTransfer::noticeChanged,
        &MacTransfer::incomingWirelessFileChanged, &MacTransfer::sendCodeChanged,
        &MacTransfer::wirelessRestoreFailedChanged}) {
    connect(model_, signal, this, [this] { modelChanged(); });
  }
  // The restored list reaches QML as the model's own list model, which announces itself.
  connect(model_->selectedModel(), &QAbstractItemModel::modelReset, this,
          [this] { modelChanged(); });
  connect(&browse_, &NearbyBrowse::availabilityChanged, this, [this] { modelChanged(); });
  // Called once by hand, because what the model held before the connections were made is not
  // announced by a signal.
  modelChanged();
}

// The browse callback captures `this`, so the worker is joined while the port is still whole.
// Stopping also moves the browse to a new generation, which drops lists still waiting in the event
// queue.
MacLocalNetworkPort::~MacLocalNetworkPort() { browse_.stop(); }

bool MacLocalNetworkPort::busy() const { return model_ && model_->isBusy(); }
QString MacLocalNetworkPort::wirelessPeerCode() const {
  return model_ ? model_->wirelessPeerCodeText() : QString();
}
bool MacLocalNetworkPort::openingPIN() const { return model_ && model_->openingPIN(); }
bool MacLocalNetworkPort::pinArmed() const { return model_ && model_->pinArmed(); }
QString MacLocalNetworkPort::wirelessReceiveCode() const {
  return model_ ? model_->wirelessReceiveCodeText() : QString();
}
bool MacLocalNetworkPort::wirelessReceiveEnabled() const {
  return model_ && model_->wirelessReceiveEnabled();
}
bool MacLocalNetworkPort::wirelessCodeExpired() const {
  return model_ && model_->wirelessCodeExpired();
}
QString MacLocalNetworkPort::noticeText() const {
  return model_ ? model_->noticeText() : QString();
}
bool MacLocalNetworkPort::noticeIsError() const { return model_ && model_->noticeIsError(); }

// Keeps the model's order. A URL that is not a local file would give an empty string, not a
// missing entry.
QStringList MacLocalNetworkPort::selectedFiles() const {
  QStringList paths;
  if (model_) {
    for (const auto& file : model_->selected()) paths << file.url.toLocalFile();
  }
  return paths;
}

// The fallback is the port's own list model, so a view still gets an object to bind to after the
// model is gone.
QAbstractItemModel* MacLocalNetworkPort::restoredModel() const {
  return model_ ? model_->restoredModel() : noFiles_;
}

QString MacLocalNetworkPort::sendCode() const { return model_ ? model_->sendCode() : QString(); }

// An empty result means that no file is coming in. The values are filled in by position: 300 bytes
// of a total of 1000 give {300, 1000}, so the order must match the fields of Incoming.
std::optional<LocalNetworkPort::Incoming> MacLocalNetworkPort::incoming() const {
  if (!model_ || !model_->incomingWirelessFile()) return std::nullopt;
  return Incoming{model_->incomingWirelessFile()->bytes, model_->incomingWirelessFile()->total};
}

std::shared_ptr<lan::LANPinPrompt> MacLocalNetworkPort::hostedPrompt() const {
  return model_ ? model_->hostedPIN() : nullptr;
}

std::shared_ptr<lan::LANPinPrompt> MacLocalNetworkPort::outgoingPrompt() const {
  return model_ ? model_->outgoingPIN() : nullptr;
}

// Prefers the model's clock, so that times compared with the model's own moments come from the
// same source.
LocalNetworkPort::TimePoint MacLocalNetworkPort::now() const {
  return model_ ? model_->clock().now() : platform::systemClock().now();
}

// Without a DnsSd the browse has nothing to watch and keeps its initial value, `available`. The
// missing service therefore has to be turned into `failed` here.
platform::dnssd::Availability MacLocalNetworkPort::nearbyAvailability() const {
  return dnssd_ ? browse_.availability() : platform::dnssd::Availability::failed;
}

bool MacLocalNetworkPort::restoreFailed() const {
  return model_ && model_->wirelessRestoreFailed();
}

// A retry while the model is busy is dropped, not queued.
void MacLocalNetworkPort::retryOpening() {
  if (model_ && !model_->isBusy()) model_->checkForFiles(false);
}

void MacLocalNetworkPort::chooseFiles() {
  if (model_) model_->chooseFiles();
}

// The account is optional; without one the model gets a null allowance.
void MacLocalNetworkPort::sendFiles() {
  if (!model_) return;
  model_->send(controller::MacMethod::wireless,
               model_->account() ? model_->account()->allowance() : nullptr);
}

// Builds a new selection without the matching entries: removing a from a, b, a leaves b. A path
// that matches nothing still sets an equal list again.
void MacLocalNetworkPort::removeSelectedFile(const QString& path) {
  if (!model_) return;
  QList<controller::MacTransferFile> kept;
  for (const auto& file : model_->selected()) {
    if (file.url.toLocalFile() != path) kept << file;
  }
  model_->setSelected(kept);
}

void MacLocalNetworkPort::disconnectPeer() {
  if (model_) model_->disconnect();
}

void MacLocalNetworkPort::setSendCode(const QString& code) {
  if (model_) model_->setSendCode(code);
}

void MacLocalNetworkPort::pasteSendCode() {
  if (model_) model_->pasteCode();
}

void MacLocalNetworkPort::openFile(const QString& path) {
  if (model_) model_->open(QUrl::fromLocalFile(path));
}

void MacLocalNetworkPort::revealFile(const QString& path) {
  if (model_) model_->reveal({QUrl::fromLocalFile(path)});
}

void MacLocalNetworkPort::saveFileAs(const QString& path) {
  if (model_) model_->saveAs(QUrl::fromLocalFile(path));
}

void MacLocalNetworkPort::createWirelessCode() {
  if (model_) model_->createPairingCode(controller::MacMethod::wireless);
}

void MacLocalNetworkPort::armPIN() {
  if (model_) model_->armPIN();
}

// The resolver owns copies of the peer and of the DnsSd pointer because it runs after this call
// has returned, when the reference may no longer be valid.
void MacLocalNetworkPort::startPINPairing(const Peer& peer) {
  if (!model_ || !dnssd_) return;
  // Resolved on the model's worker; the browse's DnsSd stays alive with the resolver.
  model_->startPINPairing([dnssd = dnssd_, peer](std::stop_token) { return peer.resolve(*dnssd); });
}

void MacLocalNetworkPort::cancelPIN() {
  if (model_) model_->cancelPIN();
}

// A QCoro task starts running at the call and goes on after its handle is dropped, so nothing here
// waits for the cancellation to end.
void MacLocalNetworkPort::cancelIncoming(const QString& receiveCode) {
  if (!model_) return;
  QCoro::Task<void> cancel = model_->cancelIncoming(receiveCode);
  Q_UNUSED(cancel);
}

QString MacLocalNetworkPort::clipboardText() const {
  return clipboard_ ? clipboard_->text() : QString();
}

void MacLocalNetworkPort::startLink(const QString& code, std::uint64_t run) {
  QCoro::Task<void> task = link(this, code, run);
  Q_UNUSED(task);
}

void MacLocalNetworkPort::startCheck(const QString& code, std::uint64_t run) {
  QCoro::Task<void> task = check(this, code, run);
  Q_UNUSED(task);
}

// Static, with a weak `self`, because the port may be destroyed while the coroutine is suspended;
// `self` is tested again after the wait for that reason. The parameters are taken by value so that
// they live in the coroutine frame, where references could dangle.
QCoro::Task<void> MacLocalNetworkPort::link(QPointer<MacLocalNetworkPort> self, QString code,
                                            std::uint64_t run) {
  bool linked = false;
  if (self && self->model_) {
    try {
      QCoro::Task<void> linking = self->model_->linkPeer(code);
      co_await linking;
      linked = true;
    } catch (...) {
      // The status line shows the outcome; the check that follows asks the receiver itself.
    }
  }
  // Reached on success, on an exception and with the model gone, so a living port gets an answer
  // for the run in all three cases.
  if (self) self->linkFinished(run, linked);
}

// Built like link(), but renewing the stop source ends the check before it. A superseded check can
// still reach checkFinished, and its older run number is what tells it apart from the current one.
QCoro::Task<void> MacLocalNetworkPort::check(QPointer<MacLocalNetworkPort> self, QString code,
                                             std::uint64_t run) {
  bool holds = false;
  if (self && self->model_) {
    try {
      // On the engine pool, stopped by a newer check or the port going away: the query pool
      // serves the once-a-second polls, which a silent device must never hold up.
      QCoro::Task<void> asking = self->model_->checkPeer(code, self->peerCheckStop_.renew());
      co_await asking;
      holds = true;
    } catch (...) {
      // Any failure leaves the receiver unverified: the send checks again.
    }
  }
  if (self) self->checkFinished(run, holds);
}

// May be called repeatedly: a browse that is already wanted is left as it is. Lists come back
// through deliverNearby.
void MacLocalNetworkPort::startBrowse() { browse_.start(); }

void MacLocalNetworkPort::stopBrowse() { browse_.stop(); }

}  // namespace tindrel::app
