// The user's Send: the account and code checks on the GUI thread, then one operation that hands
// the files to the engine, wrapped for a wireless send in a reservation of the allowance that is
// finished exactly once on every way out, and ends with the activity entry, published at once and
// written on a worker.
#include <QPointer>
#include <exception>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "account/allowance/MacAllowance.h"
#include "account/allowance/MacAllowanceStore.h"
#include "controller/EngineWorkers.h"
#include "controller/MacTransfer.h"
#include "controller/UserText.h"
#include "controller/WirelessPlanRequired.h"
#include "formats/Cancellation.h"
#include "formats/PairCode.h"
#include "formats/TransferError.h"

namespace tindrel::controller {

namespace {

namespace fs = std::filesystem;

// Sends the selection as it stood when the user asked: send() copies files and code into the
// operation, so later changes in the model do not reach it. For wireless, performSend measures the
// files, reserves that amount, checks the account and measures again before the engine starts.
// File sizes are read on the query pool and the sending runs on the engine pool, while the model
// is touched between the waits. A successful send goes through sendSucceeded, which updates what
// is shown and returns the history list still to be written.
const QString kPreparingPackages = QStringLiteral("Preparing encrypted packages…");
const QString kCheckingAllowance = QStringLiteral("Checking wireless allowance…");

// Throws the type the filesystem library itself throws, so both sources of file errors reach the
// caller alike.
[[noreturn]] void failUnreadable(const fs::path& file, std::errc code) {
  throw fs::filesystem_error("file size", file, std::make_error_code(code));
}

// Finishes a reservation once, whichever way the send ends.
class Reservation {
 public:
  // Without an id the object is empty and finish does nothing, which is the case for a cable send.
  Reservation(QPointer<account::MacAllowanceStore> store, std::optional<QString> id)
      : store_(std::move(store)), id_(std::move(id)) {}
  bool made() const { return id_.has_value(); }
  void finish(bool completed) {
    if (!id_) return;
    // The id is taken out before the store is called, so after finish(false) a later finish(true)
    // finds nothing to do.
    const QString id = *std::exchange(id_, std::nullopt);
    if (store_) store_->finish(id, completed);
  }

 private:
  QPointer<account::MacAllowanceStore> store_;
  std::optional<QString> id_;
};

}  // namespace

void MacTransfer::accumulateFileSize(std::int64_t& total, const fs::path& file) {
  // Follows symbolic links, so a link to a plain file is accepted and counted with its target's
  // size.
  const fs::file_status status = fs::status(file);
  if (!fs::exists(status)) failUnreadable(file, std::errc::no_such_file_or_directory);
  // Only plain files are sent; a folder among the choice fails the whole send.
  if (!fs::is_regular_file(status)) failUnreadable(file, std::errc::invalid_argument);
  const std::uintmax_t size = fs::file_size(file);
  // The size is compared first so that the cast is in range, and the sum is tested by subtraction
  // because adding could overflow. With a limit of 127, a total of 100 and a size of 30, 100 > 97
  // throws before the addition.
  if (size > static_cast<std::uintmax_t>(std::numeric_limits<std::int64_t>::max()) ||
      total > std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(size))
    failUnreadable(file, std::errc::file_too_large);
  total += static_cast<std::int64_t>(size);
}

// Throws at the first file that cannot be counted; an empty list gives 0.
std::int64_t MacTransfer::totalBytes(const std::vector<fs::path>& files) {
  std::int64_t total = 0;
  for (const fs::path& file : files) accumulateFileSize(total, file);
  return total;
}

void MacTransfer::send(MacMethod method, account::MacAllowanceStore* allowance) {
  const bool wireless = method == MacMethod::wireless;
  if (wireless && !wirelessAllowed()) return;
  std::vector<fs::path> files;
  for (const MacTransferFile& file : selected())
    files.push_back(file.url.toLocalFile().toStdString());
  // A linked peer's code takes precedence over the typed one, but only for wireless.
  const QString chosen = wireless && wirelessPeerCode_ ? *wirelessPeerCode_ : sendCode_;
  const std::string code = chosen.trimmed().toStdString();
  if (files.empty()) return;
  formats::PairCode parsed;
  try {
    // Parsed here so that a malformed code gives a notice at once and no operation starts.
    parsed = formats::PairCode::parse(code);
  } catch (...) {
    setNotice(Notice{userText(std::current_exception()), true});
    return;
  }
  if (parsed.isWireless() != wireless) {
    setNotice(Notice{kDifferentMethod, true});
    return;
  }
  auto active = MacActiveTransfer::make(method, MacDirection::send, selected(), now());
  QPointer<MacTransfer> self(this);
  QPointer<account::MacAllowanceStore> store(allowance);
  startOperation(parsed.isCable() ? kPreparingPackages : kCheckingAllowance, std::move(active),
                 false, false, [self, store, method, files, code](OperationContext context) {
                   return performSend(self, store, method, files, code, context);
                 });
}

void MacTransfer::send(const QString& method) {
  // Any text other than the cable value is taken as wireless.
  send(method == rawValue(MacMethod::cable) ? MacMethod::cable : MacMethod::wireless,
       account_ ? account_->allowance() : nullptr);
}

// The parameters are taken by value, so they live in the coroutine's frame across its waits.
QCoro::Task<void> MacTransfer::performSend(QPointer<MacTransfer> self,
                                           QPointer<account::MacAllowanceStore> store,
                                           MacMethod method, std::vector<fs::path> files,
                                           std::string code, OperationContext context) {
  if (!self) co_return;
  const auto bundle = self->engine_;
  Reservation reservation(store, std::nullopt);
  if (method == MacMethod::wireless) {
    auto firstSum = runOn(queryPool(), [files] { return totalBytes(files); });
    const std::int64_t first = co_await std::move(firstSum);
    if (!self || !store)
      throw account::MacAllowanceError(account::MacAllowanceError::Kind::unavailable);
    // At least one byte is reserved: a selection of empty files sums to 0 and asks for 1.
    auto reserve = store->reserve(std::max<std::int64_t>(first, 1), context.stopToken());
    std::optional<QString> id = co_await std::move(reserve);
    reservation = Reservation(store, std::move(id));
    // From here an id may be held, so each failure has to hand it back before it travels on.
    try {
      // The stop or the model's end may have come during the wait for the reservation.
      if (context.stopToken().stop_requested() || !self) throw formats::CancellationError();
      if (!self->wirelessAllowed()) throw WirelessPlanRequired();
      // No id is not a failure in itself, but the send then needs an entitlement that is still
      // running. One that expires at exactly the current millisecond is refused.
      if (!reservation.made()) {
        const auto& entitlement = self->account_->entitlement();
        const auto nowMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(self->now().time_since_epoch())
                .count();
        if (!entitlement ||
            !(static_cast<double>(entitlement->expiresAtMs) > static_cast<double>(nowMs)))
          throw account::MacAllowanceError(account::MacAllowanceError::Kind::unavailable);
      }
      auto secondSum = runOn(queryPool(), [files] { return totalBytes(files); });
      const std::int64_t second = co_await std::move(secondSum);
      // The reservation was made for the first sum, so 500 bytes then and 700 now ends the send.
      // The sums are compared, not the reserved amount, so empty files still match at 0.
      if (second != first) throw formats::TransferError::message(kSelectionChanged.toStdString());
    } catch (...) {
      reservation.finish(false);
      throw;
    }
  }

  std::vector<fs::path> packages;
  try {
    // The lambda holds the engine bundle itself, so the engine outlives a model that goes away
    // during the send.
    auto sendFiles = runOn(enginePool(), [bundle, code, files, context] {
      return bundle->core().sendFiles(code, files, context.progressCallback(),
                                      context.statusCallback(), context.stopToken());
    });
    packages = co_await std::move(sendFiles);
  } catch (...) {
    reservation.finish(false);
    throw;
  }
  if (self && !self->historyIsRead()) {
    // The entry goes before the history read at start: it waits for that read.
    auto ready = self->historyReady(HistoryNeed::toRecordAnEntry);
    co_await std::move(ready);
  }
  if (!self) {
    // The files have already been sent, so the reservation counts as completed although no entry
    // can be made.
    reservation.finish(true);
    co_return;
  }
  HistoryWrite write = self->sendSucceeded(method, files, packages);
  // Finished before the history is written, so a failed save does not change how the send is
  // counted.
  reservation.finish(true);
  // With a long receive among the entries, encoding and writing the history takes a second: it
  // is done on a worker, in its place in the order of writes, so an earlier list written late
  // never replaces this one.
  auto save = queueHistoryWrite(self->history_, std::move(write));
  const bool saved = co_await std::move(save);
  // The send itself succeeded, so a history that could not be saved gives a notice and does not
  // fail the operation.
  if (!saved && self) self->setNotice(Notice{kHistoryNotSaved, false});
}

// Names come from the chosen files in both cases, but a cable entry's addresses are those of the
// packages. Three files put into one package give three names and one address.
MacTransfer::HistoryWrite MacTransfer::sendSucceeded(MacMethod method,
                                                     const std::vector<fs::path>& files,
                                                     const std::vector<fs::path>& packages) {
  QStringList names;
  for (const fs::path& file : files)
    names.push_back(QString::fromStdString(file.filename().string()));
  QList<QUrl> recorded;
  if (method == MacMethod::cable) {
    QList<MacTransferFile> made;
    for (const fs::path& package : packages) {
      made.push_back(MacTransferFile::fromPath(package));
      recorded.push_back(fileUrl(package));
    }
    setPackages(std::move(made));
    setNotice(Notice{kPackagesReady, false});
  } else {
    for (const fs::path& file : files) recorded.push_back(fileUrl(file));
    setNotice(Notice{relayMode() ? kSentThroughRelay : kSentOverLAN, false});
  }
  return recordHistory(method, MacDirection::send, std::move(names), std::move(recorded));
}

}  // namespace tindrel::controller
