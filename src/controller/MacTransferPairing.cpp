// Receive codes, PIN pairing on both sides, local links, disconnecting and refusing an arriving
// file. Only code creation runs through the operation runner; the rest run beside it.
#include <QPointer>
#include <exception>
#include <utility>

#include "controller/EngineWorkers.h"
#include "controller/MacTransfer.h"
#include "controller/UserText.h"
#include "controller/WirelessPlanRequired.h"
#include "controller/files/Clipboard.h"
#include "formats/Base64Url.h"
#include "platform/crypto/SecureRandom.h"

namespace tindrel::controller {

namespace {

const QString kCreatingPairingCode = QStringLiteral("Creating pairing code…");

}  // namespace

// Builds a new code from a random key on each call and keeps no copy: the caller must store it
// with the engine before showing it.
std::string MacTransfer::makeCableCode() {
  return "TD1C." + formats::encodeBase64Url(platform::randomKey256());
}

// Only the wireless method needs permission. Without a relay it goes to setWirelessReceive and
// starts no operation here; a cable code, or a wireless code with a relay, is made by
// makePairingCode.
void MacTransfer::createPairingCode(MacMethod method) {
  if (method == MacMethod::wireless) {
    if (!wirelessAllowed()) return;
    if (!relayMode()) {
      setWirelessReceive(true, true, false);
      return;
    }
  }
  QPointer<MacTransfer> self(this);
  startOperation(
      kCreatingPairingCode, std::nullopt, false, false,
      [self, method](OperationContext context) { return makePairingCode(self, method, context); });
}

// The body of the operation createPairingCode starts. Failures are not caught here, so they pass
// to whoever awaits the task. Only the wireless branch hands the stop token on to the engine.
QCoro::Task<void> MacTransfer::makePairingCode(QPointer<MacTransfer> self, MacMethod method,
                                               OperationContext context) {
  if (!self) co_return;
  // The shared bundle keeps the engine alive for the worker even when the model is destroyed
  // during the wait.
  const auto bundle = self->engine_;
  if (method == MacMethod::cable) {
    auto make = runOn(queryPool(), [bundle] {
      std::string code = makeCableCode();
      // Stored first: a code the engine cannot keep is never shown.
      bundle->core().storeCableReceiveCode(code);
      return code;
    });
    const std::string code = co_await std::move(make);
    if (self) self->setCableReceiveCode(QString::fromStdString(code));
    co_return;
  }
  auto make = runOn(enginePool(), [bundle, stop = context.stopToken()] {
    return bundle->core().makeReceiveCode(stop);
  });
  const std::string code = co_await std::move(make);
  if (self) self->setWirelessReceiveCode(QString::fromStdString(code));
}

void MacTransfer::copyCode(const QString& code) {
  // The code carries a package secret: it goes out marked so that clipboard managers drop it,
  // and it is never logged.
  if (clipboard_) copySecretText(*clipboard_, code);
  setNotice(Notice{QStringLiteral("Pairing code copied."), false});
}

void MacTransfer::armPIN() {
  if (!wirelessAllowed() || isBusy()) return;
  armPINTask();
}

// Nothing awaits this task, so it turns its own failures into a notice. Wireless receive is
// restored only after arming has succeeded.
QCoro::Task<void> MacTransfer::armPINTask() {
  QPointer<MacTransfer> self(this);
  const auto bundle = engine_;
  try {
    auto arm = runOn(enginePool(), [bundle] { bundle->core().armPINPairing(); });
    co_await std::move(arm);
    if (!self) co_return;
    QCoro::Task<void> restore = restoreWirelessReceive();
    co_await std::move(restore);
  } catch (...) {
    if (self) setNotice(Notice{userText(std::current_exception()), true});
  }
}

// A set pinTask_ means an attempt is running, and a second start is then ignored. It is assigned
// before the task begins because pinPairingTask compares its own stop source with it to tell
// whether it is still the current attempt.
void MacTransfer::startPINPairing(PeerResolver resolve) {
  if (!wirelessAllowed() || isBusy() || pinTask_) return;
  setOpeningPIN(true);
  setNotice(std::nullopt);
  pinTask_ = std::make_shared<std::stop_source>();
  pinPairingTask(pinTask_, std::move(resolve));
}

QCoro::Task<void> MacTransfer::pinPairingTask(std::shared_ptr<std::stop_source> task,
                                              PeerResolver resolve) {
  QPointer<MacTransfer> self(this);
  const auto bundle = engine_;
  const std::shared_ptr<ModelMailbox> mailbox = mailbox_;
  std::exception_ptr failure;
  try {
    // The search and the pairing below take tokens from the same source, so one stop request
    // reaches whichever of them is running.
    auto find = runOn(enginePool(), [resolve, stop = task->get_token()] { return resolve(stop); });
    const lan::LANAddress address = co_await std::move(find);
    // Called on an engine thread: only hands the prompt over to this thread.
    core::TindrelPairedCore::PinPromptCallback onPrompt =
        [mailbox, self, task](std::shared_ptr<lan::LANPinPrompt> prompt) {
          mailbox->post([self, task, prompt] {
            // The post may run after this attempt has ended. pinTask_ is then empty or belongs to
            // another attempt, and the late prompt is dropped instead of being shown.
            if (self && self->pinTask_ == task) self->setOutgoingPIN(prompt);
          });
        };
    auto pair = runOn(enginePool(), [bundle, address, onPrompt, stop = task->get_token()] {
      bundle->core().pairWithPIN(address.host, address.port, onPrompt, stop);
    });
    co_await std::move(pair);
    if (!self) co_return;
    QCoro::Task<void> restore = restoreWirelessReceive();
    co_await std::move(restore);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  // A failure that follows a stop request is taken as the outcome of the cancel and raises no
  // notice.
  if (failure && !task->stop_requested()) setNotice(Notice{userText(failure), true});
  // cancelPIN leaves pinTask_ set, so a new attempt is refused until the cancelled one has unwound
  // to this point.
  if (pinTask_ == task) {
    setOpeningPIN(false);
    setOutgoingPIN(nullptr);
    pinTask_.reset();
  }
}

// The stop is requested before the prompts are rejected: when the rejection makes the pairing
// fail, pinPairingTask already sees the request and stays silent. Disarming follows even when no
// prompt is on show, and goes on after this returns.
void MacTransfer::cancelPIN() {
  if (pinTask_) pinTask_->request_stop();
  // Wakes a thread waiting on either prompt at once.
  if (outgoingPIN_) outgoingPIN_->reject();
  if (hostedPIN_) hostedPIN_->reject();
  disarmHostedPIN();
}

// Does nothing to the engine when there is no local receiver. The local state is synced whether
// disarming worked, failed or was not needed, as long as the model is still there.
QCoro::Task<void> MacTransfer::disarmHostedPIN() {
  QPointer<MacTransfer> self(this);
  const auto bundle = engine_;
  try {
    auto disarm = runOn(queryPool(), [bundle] {
      const auto receiver = bundle->core().localReceiver();
      if (!receiver) return;
      // Disarming also republishes the advertisement without the PIN offer.
      receiver->disarmPIN();
    });
    co_await std::move(disarm);
  } catch (...) {
    // A receiver that cannot be disarmed closes its window by itself.
  }
  if (!self) co_return;
  QCoro::Task<void> sync = syncLocalState();
  co_await std::move(sync);
}

QCoro::Task<void> MacTransfer::linkPeer(QString code) {
  // Unlike armPIN, which returns quietly, this reports the missing permission to the awaiting
  // caller, and the engine's failures reach it the same way.
  if (!wirelessAllowed()) throw WirelessPlanRequired();
  QPointer<MacTransfer> self(this);
  const auto bundle = engine_;
  // Trimmed so that spaces or a line break picked up while pasting do not count: " abc\n" is
  // linked as "abc".
  auto link = runOn(enginePool(), [bundle, text = code.trimmed().toStdString()] {
    bundle->core().linkPeer(text);
  });
  co_await std::move(link);
  if (!self) co_return;
  QCoro::Task<void> restore = restoreWirelessReceive();
  co_await std::move(restore);
}

// The outcome is told by exception alone: returning normally means the engine's check did not
// throw.
QCoro::Task<void> MacTransfer::checkPeer(QString code, std::stop_token stop) {
  // The bundle, not the model: a check that ends after the model is gone still finds its engine.
  const auto bundle = engine_;
  auto check = runOn(enginePool(), [bundle, text = code.toStdString(), stop] {
    bundle->core().checkPeer(text, stop);
  });
  co_await std::move(check);
}

// Pairing, the running operation and the watchers are told to stop before disconnectTask takes the
// receiver down on a worker. This returns without waiting for that.
void MacTransfer::disconnect() {
  cancelPIN();
  stopOperation();
  stopWirelessWatchers();
  disconnectTask();
}

QCoro::Task<void> MacTransfer::disconnectTask() {
  QPointer<MacTransfer> self(this);
  const auto bundle = engine_;
  auto stop = runOn(enginePool(), [bundle] { bundle->core().stopLocalReceiver(); });
  co_await std::move(stop);
  if (!self) co_return;
  QCoro::Task<void> sync = syncLocalState();
  co_await std::move(sync);
  if (!self) co_return;
  // Set before the call below, so that the check is already pending when the waiting work is run.
  pendingWirelessCheck_ = true;
  runPendingWirelessWork();
}

// The engine's return value is dropped, so the caller learns only that the call ended or threw.
// The model is not touched after the wait, which is why no guard is needed.
QCoro::Task<void> MacTransfer::cancelIncoming(QString code) {
  const auto bundle = engine_;
  auto cancel = runOn(queryPool(), [bundle, text = code.toStdString()] {
    return bundle->core().cancelIncomingPackage(text);
  });
  co_await std::move(cancel);
}

}  // namespace tindrel::controller
