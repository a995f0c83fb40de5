// Checking for files that arrived for the wireless receive code, and publishing what was restored.
#include <QPointer>
#include <QStringList>
#include <exception>
#include <filesystem>
#include <utility>
#include <vector>

#include "controller/EngineWorkers.h"
#include "controller/MacTransfer.h"
#include "controller/ReceivedMerge.h"
#include "controller/ReceiverWatcher.h"
#include "core/RelayCheck.h"
#include "core/TindrelPairedCore.h"
#include "formats/TransferError.h"

namespace tindrel::controller {

namespace {

// A check's restored files, merged, with the refusal it ended on when it refused a package, and
// the refusals that stay untold until the user has read it.
struct CheckOutcome {
  PreparedReceive received;
  std::exception_ptr refusal;
  std::vector<core::UntoldRefusal> untold;
  // The files opened from the local network's spool, which the engine lists until recorded.
  std::vector<std::filesystem::path> opened;
};

bool isNoReceiveCode(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const formats::TransferError& error) {
    return error.errorDescription() == core::TindrelPairedCore::kNoReceiveCode;
  } catch (...) {
    return false;
  }
}

}  // namespace

void MacTransfer::checkForFiles(bool quiet) {
  if (!wirelessReceiveCode_) {
    // Nothing to check; a renewal that waited for this check may go ahead.
    if (quiet) runPendingWirelessWork();
    return;
  }
  const QString code = *wirelessReceiveCode_;
  // A quiet check shows its own screen only over an empty one; over a displayed transfer it
  // leaves that transfer and its notice as they are.
  const bool show = !quiet || !activeTransfer_;
  std::optional<MacActiveTransfer> active;
  if (show) active = MacActiveTransfer::make(MacMethod::wireless, MacDirection::receive, {}, now());
  const std::optional<Notice> standing = notice_;
  QPointer<MacTransfer> self(this);
  const auto bundle = engine_;
  // The gate runs inside the operation, so no other operation can start between the gate and
  // the check and leave the waiting packages unopened.
  startOperation(kCheckingForFiles, std::move(active), true, quiet,
                 [self, bundle, code, quiet, show, standing](OperationContext context) {
                   return receiveFiles(self, bundle, code, quiet, show, standing, context);
                 });
}

QCoro::Task<bool> MacTransfer::quietCheckGate(std::shared_ptr<EngineBundle> bundle, QString code) {
  // Only while the local receiver still serves this code and holds packages; with a relay the
  // engine has no local receiver, so nothing passes.
  try {
    auto look = runOn(queryPool(), [bundle, text = code.toStdString()] {
      const auto receiver = bundle->core().receiverServing(text);
      return receiver && !receiver->waitingPackages().empty();
    });
    co_return co_await std::move(look);
  } catch (...) {
    // A spool that cannot be listed holds nothing to open.
    co_return false;
  }
}

QCoro::Task<void> MacTransfer::receiveFiles(QPointer<MacTransfer> self,
                                            std::shared_ptr<EngineBundle> bundle, QString code,
                                            bool quiet, bool show, std::optional<Notice> standing,
                                            OperationContext context) {
  if (quiet) {
    const bool waiting = co_await quietCheckGate(bundle, code);
    if (!waiting || !self) co_return;
  }
  if (!self) co_return;
  // What is found is merged against the history, so that is read first.
  auto ready = self->historyReady();
  co_await std::move(ready);
  // A model closing starts no check.
  if (!self || self->closing_) co_return;
  PreparedReceive received;
  std::exception_ptr failure;
  std::vector<core::UntoldRefusal> untold;
  std::vector<std::filesystem::path> opened;
  try {
    // Merged on the worker: a check hands back every listed file, restored now or earlier.
    ReceivedBase base = self->receivedBase();
    const bool local = !self->relayMode();
    auto check = runOn(enginePool(), [bundle, code, context, base, local]() -> CheckOutcome {
      try {
        std::vector<std::filesystem::path> restored =
            bundle->core().checkForFiles(code.toStdString(), context.progressCallback(),
                                         context.statusCallback(), context.stopToken());
        CheckOutcome outcome{prepareReceived(describeFiles(restored), base), nullptr, {}, {}};
        if (local) outcome.opened = std::move(restored);
        return outcome;
      } catch (const core::RefusedPackageError& refused) {
        // What did arrive is received like any other file, and the check still ends as failed.
        CheckOutcome outcome{prepareReceived(describeFiles(refused.restored()), base),
                             std::current_exception(),
                             refused.untold(),
                             {}};
        if (local) outcome.opened = refused.restored();
        return outcome;
      }
    });
    // The work holds the lists now: a copy left here could be the last, freed on this thread.
    base = {};
    CheckOutcome outcome = co_await std::move(check);
    received = std::move(outcome.received);
    failure = std::move(outcome.refusal);
    untold = std::move(outcome.untold);
    opened = std::move(outcome.opened);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (!untold.empty()) {
    // A refusal is put to rest only once its text is the notice: a stop pressed after the
    // engine's last look at it shows "Transfer stopped." instead, and the next check tells it.
    context.afterFailureShown([bundle, untold = std::move(untold)] {
      return runOn(enginePool(), [bundle, untold] { bundle->core().refusalsTold(untold); });
    });
  }
  self->setWirelessRestoreFailed(failure != nullptr);
  // The engine can no longer check the code on show (its receiver key left the keyring): it is
  // taken down, so that the error's advice to create a code can be followed.
  if (failure && self->relayMode() && self->wirelessReceiveCode_ == code &&
      isNoReceiveCode(failure))
    self->setWirelessReceiveCode(std::nullopt);
  const bool any = received.batchSize > 0;
  if (any) {
    auto take = takeReceived(self, std::move(received), MacMethod::wireless, std::move(opened));
    co_await std::move(take);
    if (!self) co_return;
    if (!show) self->setNotice(standing);
  }
  if (failure) std::rethrow_exception(failure);
  if (!any && !quiet) self->setNotice(Notice{QStringLiteral("No new files yet."), false});
}

void MacTransfer::handleReceived(const QList<MacTransferFile>& files, MacMethod method) {
  if (files.isEmpty()) return;
  waitForHistory();
  const auto write = publishReceived(prepareReceived(files, receivedBase()), method);
  if (write && !history_->write(write->records, write->place))
    setNotice(Notice{kHistoryNotSaved, false});
}

}  // namespace tindrel::controller
