// The model's start-up load and the polls that keep it in step with the engine and the account.
#include <QPointer>
#include <optional>
#include <string>
#include <utility>

#include "controller/EngineWorkers.h"
#include "controller/MacTransfer.h"
#include "controller/ReceiverWatcher.h"
#include "platform/Log.h"

namespace tindrel::controller {

namespace {

void logController(const std::string& message) {
  platform::log(platform::LogCategory::controller, platform::LogLevel::info, message);
}

}  // namespace

QCoro::Task<void> MacTransfer::load() {
  if (didLoad_) co_return;
  didLoad_ = true;
  QPointer<MacTransfer> self(this);
  // Before receiving reopens, so no check of this run adds to what is looked at.
  auto recover = recordUnrecordedReceipts();
  co_await std::move(recover);
  if (!self) co_return;
  const auto bundle = engine_;
  const bool relay = relayMode();
  struct Codes {
    std::optional<std::string> cable;
    std::optional<std::string> wireless;
  };
  Codes codes;
  try {
    auto read = runOn(queryPool(), [bundle, relay] {
      Codes found;
      found.cable = bundle->core().currentReceiveCode(core::CodeKind::cable);
      if (relay) found.wireless = bundle->core().currentReceiveCode(core::CodeKind::wireless);
      return found;
    });
    codes = co_await std::move(read);
  } catch (...) {
    // A code that cannot be read stays as published.
    logController("load: the stored receive codes could not be read");
  }
  if (!self) co_return;
  if (codes.cable && !cableReceiveCode_) setCableReceiveCode(QString::fromStdString(*codes.cable));
  if (relay) {
    if (codes.wireless && !wirelessReceiveCode_)
      setWirelessReceiveCode(QString::fromStdString(*codes.wireless));
    co_return;
  }
  if (wirelessAllowed() && receiveInBackground() && !wirelessReceiveCode_)
    setWirelessReceive(true, false, false);
}

QCoro::Task<void> MacTransfer::removeAbandonedStaging() {
  // The bundle, not the model: a sweep that ends after the model is gone still finds its engine.
  const auto bundle = engine_;
  auto sweep = runOn(enginePool(), [bundle, copies = quit_->sharedCopies()] {
    // Hidden partial copies a killed run left in the user's folders.
    copies->removeLeftByEarlierRuns();
    bundle->core().removeAbandonedStaging();
  });
  co_await std::move(sweep);
}

QCoro::Task<void> MacTransfer::refresh() {
  const bool allowed = wirelessAllowed();
  if (wirelessRequiresPlan_ != !allowed) {
    setWirelessRequiresPlan(!allowed);
    if (allowed) {
      if (!relayMode() && receiveInBackground()) {
        renewWirelessCode_ = true;
        runPendingWirelessWork();
      }
      co_return;
    }
  } else if (allowed) {
    co_return;
  }
  if (!wirelessReceiveEnabled_ || !wirelessReceiveCode_) co_return;

  const std::string code = wirelessReceiveCode_->toStdString();
  stopWirelessWatchers();
  QPointer<MacTransfer> self(this);
  const auto bundle = engine_;
  try {
    auto stop = runOn(enginePool(), [bundle, code] {
      if (const auto receiver = bundle->core().receiverServing(code)) receiver->stop();
    });
    co_await std::move(stop);
  } catch (...) {
    logController("refresh: the local receiver could not be stopped");
  }
  if (!self) co_return;
  pendingWirelessCheck_ = true;
  runPendingWirelessWork();
}

QCoro::Task<void> MacTransfer::syncLocalState() {
  struct LocalState {
    std::optional<std::string> peer;
    core::TindrelPairedCore::PinPairingState pin;
  };
  QPointer<MacTransfer> self(this);
  const auto bundle = engine_;
  const std::uint64_t readNumber = ++localStateReadsStarted_;
  LocalState state;
  try {
    auto read = runOn(queryPool(), [bundle] {
      LocalState found;
      if (const auto receiver = bundle->core().localReceiver())
        found.peer = receiver->activeLinkedCode();
      found.pin = bundle->core().pinPairingState();
      return found;
    });
    state = co_await std::move(read);
  } catch (...) {
    logController("sync: the local-network state could not be read");
    co_return;
  }
  // A read that started before a later one was shown may have seen the state before the change
  // that later read was started for (a link that a disconnect has since ended).
  if (!self || readNumber < localStateReadShown_) co_return;
  localStateReadShown_ = readNumber;
  setWirelessPeerCode(state.peer ? std::optional<QString>(QString::fromStdString(*state.peer))
                                 : std::nullopt);
  setPinArmed(state.pin.armed);
  setHostedPIN(std::move(state.pin.prompt));
}

}  // namespace tindrel::controller
