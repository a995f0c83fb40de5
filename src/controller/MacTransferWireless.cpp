// Wireless receiving over the local network: switching it on and off, the two watchers of the
// receiver's streams, expiry and renewal, taking receiving up again after a link, and the status
// line. With a relay none of this runs.
#include <QPointer>
#include <exception>
#include <utility>

#include "controller/EngineWorkers.h"
#include "controller/MacTransfer.h"
#include "controller/ReceiverWatcher.h"
#include "controller/WirelessPlanRequired.h"
#include "lan/LANError.h"
#include "platform/Log.h"

namespace tindrel::controller {

namespace {

void logWireless(const std::string& message) {
  platform::log(platform::LogCategory::controller, platform::LogLevel::info, message);
}

// Stops the receiver behind `code` while it is the engine's current one. The receiver keeps
// its spool.
void stopReceiverServing(EngineBundle& bundle, const std::string& code) {
  if (const auto receiver = bundle.core().receiverServing(code)) receiver->stop();
}

// Packages committed in the spool of the receiver behind `code`; a spool that cannot be listed
// counts as empty.
std::size_t waitingFor(EngineBundle& bundle, const std::string& code) {
  const auto receiver = bundle.core().receiverServing(code);
  if (!receiver) return 0;
  try {
    return receiver->waitingPackages().size();
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

void MacTransfer::setWirelessReceive(bool on, bool force, bool remember) {
  if (relayMode() || isBusy()) return;
  if (on) {
    if (!wirelessAllowed()) return;
    QPointer<MacTransfer> self(this);
    startOperation(kOpeningWirelessReceive, std::nullopt, false, false,
                   [self, force, remember](OperationContext context) {
                     return enableWirelessReceive(self, force, remember, context);
                   });
    return;
  }
  preferences_.setValue(kReceiveInBackgroundKey, false);
  stopWirelessWatchers();
  if (!wirelessReceiveCode_) return;
  QPointer<MacTransfer> self(this);
  const QString code = *wirelessReceiveCode_;
  startOperation(kClosingWirelessReceive, std::nullopt, false, false,
                 [self, code](OperationContext) { return closeWirelessReceive(self, code); });
}

QCoro::Task<void> MacTransfer::enableWirelessReceive(QPointer<MacTransfer> self, bool force,
                                                     bool remember, OperationContext context) {
  if (!self) co_return;
  if (self->wirelessReceiveEnabled_ && self->wirelessReceiveCode_ && !force) co_return;
  if (remember) self->preferences_.setValue(kReceiveInBackgroundKey, true);
  const auto bundle = self->engine_;
  if (self->wirelessReceiveCode_) {
    auto count = runOn(queryPool(), [bundle, code = self->wirelessReceiveCode_->toStdString()] {
      return waitingFor(*bundle, code);
    });
    const std::size_t waiting = co_await std::move(count);
    if (!self) co_return;
    if (waiting > 0) {
      // The engine makes no new code while packages wait; they are opened first, then renewed.
      self->pendingWirelessCheck_ = true;
      self->renewWirelessCode_ = true;
      co_return;
    }
  }
  if (!self->wirelessAllowed()) co_return;
  auto make = runOn(enginePool(), [bundle, stop = context.stopToken()] {
    return bundle->core().makeReceiveCode(stop);
  });
  const std::string made = co_await std::move(make);
  if (!self) co_return;
  const QString code = QString::fromStdString(made);
  if (self->wirelessAllowed()) {
    self->pendingWirelessCheck_ = false;
    self->renewWirelessCode_ = false;
    self->setWirelessReceiveCode(code);
    self->setWirelessReceiveEnabled(true);
    self->setWirelessCodeExpired(false);
    self->setWirelessRestoreFailed(false);
    self->startWirelessWatchers(code);
    co_return;
  }
  // The account lost its link while the code was made: receiving shows off, the new receiver
  // is stopped, and the due check finds its spool empty.
  self->stopWirelessWatchers();
  self->setWirelessReceiveCode(code);
  auto stop = runOn(enginePool(), [bundle, made] { stopReceiverServing(*bundle, made); });
  co_await std::move(stop);
  if (!self) co_return;
  self->pendingWirelessCheck_ = true;
}

QCoro::Task<void> MacTransfer::closeWirelessReceive(QPointer<MacTransfer> self, QString code) {
  if (!self) co_return;
  const auto bundle = self->engine_;
  auto stop = runOn(enginePool(),
                    [bundle, text = code.toStdString()] { stopReceiverServing(*bundle, text); });
  co_await std::move(stop);
  if (!self) co_return;
  // What the stopped receiver still holds is opened by the quiet check once this ends.
  self->pendingWirelessCheck_ = true;
}

void MacTransfer::stopWirelessWatchers() {
  setWirelessReceiveEnabled(false);
  renewWirelessCode_ = false;
  ++watcherGeneration_;
  wirelessWatcher_.reset();
  wirelessProgressWatcher_.reset();
  setIncomingWirelessFile(std::nullopt);
}

void MacTransfer::startWirelessWatchers(const QString& code) {
  const std::uint64_t generation = ++watcherGeneration_;
  wirelessWatcher_.reset();
  wirelessProgressWatcher_.reset();
  setIncomingWirelessFile(std::nullopt);
  const auto bundle = engine_;
  const std::string text = code.toStdString();
  // Each handler acts only while its watcher is the current one and the code still shows.
  const auto current = [this, generation, code] {
    return watcherGeneration_ == generation && wirelessReceiveCode_ == code;
  };

  using ProgressValue = std::optional<lan::LANIncomingProgress>;
  wirelessProgressWatcher_ =
      ReceiverWatcher::start<lan::LANReceiver::ProgressStream, ProgressValue>(
          mailbox_,
          [bundle, text]() -> std::optional<lan::LANReceiver::ProgressStream> {
            const auto receiver = bundle->core().receiverServing(text);
            if (!receiver) return std::nullopt;
            return receiver->progressUpdates();
          },
          [this, current](ProgressValue value) {
            if (!current()) return;
            if (value && value->interrupted) value.reset();
            setIncomingWirelessFile(std::move(value));
          },
          [this, current] {
            if (current()) setIncomingWirelessFile(std::nullopt);
          });

  wirelessWatcher_ = ReceiverWatcher::start<lan::LANReceiver::ArrivalStream, std::monostate>(
      mailbox_,
      [bundle, text]() -> std::optional<lan::LANReceiver::ArrivalStream> {
        const auto receiver = bundle->core().receiverServing(text);
        if (!receiver) return std::nullopt;
        return receiver->packageArrivals();
      },
      [this, current](std::monostate) {
        if (!current()) return;
        pendingWirelessCheck_ = true;
        runPendingWirelessWork();
      },
      [this, current] {
        if (!current()) return;
        // The receiver ended by itself (idle) or was stopped by the engine.
        logWireless("wireless receive: the receiver of the current code ended");
        pendingWirelessCheck_ = true;
        setWirelessCodeExpired(true);
        renewWirelessCode_ = wirelessReceiveEnabled_;
        runPendingWirelessWork();
      });
}

QCoro::Task<void> MacTransfer::restoreWirelessReceive() {
  QPointer<MacTransfer> self(this);
  const auto bundle = engine_;
  const bool allowed = wirelessAllowed();
  std::optional<std::string> current;
  if (allowed) {
    auto read = runOn(queryPool(), [bundle] {
      return bundle->core().currentReceiveCode(core::CodeKind::wireless);
    });
    current = co_await std::move(read);
    if (!self) co_return;
  }
  if (current) {
    const QString code = QString::fromStdString(*current);
    if (wirelessReceiveCode_ != code || !wirelessReceiveEnabled_) {
      setWirelessReceiveCode(code);
      setWirelessReceiveEnabled(true);
      setWirelessCodeExpired(false);
      startWirelessWatchers(code);
    }
    QCoro::Task<void> sync = syncLocalState();
    co_await std::move(sync);
    co_return;
  }
  auto stop = runOn(enginePool(), [bundle] { bundle->core().stopLocalReceiver(); });
  co_await std::move(stop);
  // A verified account whose receiver already ended is told so, not sent to the account.
  if (allowed) throw lan::LANError::expired();
  throw WirelessPlanRequired();
}

QString MacTransfer::receiveStatus() const {
  if (wirelessRestoreFailed_) return QStringLiteral("Received files need attention");
  if (wirelessRequiresPlan_) {
    return account_ && account_->linked() ? QStringLiteral("Verifying account link")
                                          : QStringLiteral("Link an account for Wi-Fi");
  }
  if (incomingWirelessFile_) return QStringLiteral("Receiving an encrypted file…");
  if (wirelessReceiveEnabled_ && !wirelessCodeExpired_)
    return QStringLiteral("Ready to receive files");
  if (wirelessReceiveEnabled_) return QStringLiteral("Renewing the receive code…");
  return QStringLiteral("Receiving is off");
}

}  // namespace tindrel::controller
