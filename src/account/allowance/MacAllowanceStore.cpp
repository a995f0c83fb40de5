#include "account/allowance/MacAllowanceStore.h"

#include <QCoroFuture>
#include <QDir>
#include <QPointer>
#include <QSettings>
#include <algorithm>
#include <chrono>
#include <utility>

#include "account/allowance/AccountFolder.h"
#include "formats/Cancellation.h"
#include "platform/Log.h"

namespace tindrel::account {

namespace {

using Kind = MacAllowanceError::Kind;

const QString kStatus = QStringLiteral("status");
const QString kReserve = QStringLiteral("reserve");
const QString kSettle = QStringLiteral("settle");

// The refusal carried by an error, or none for anything else (network, decoding, …), which the
// store treats like an outage.
std::optional<Kind> refusalOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const MacAllowanceError& refusal) {
    return refusal.kind();
  } catch (...) {
    return std::nullopt;
  }
}

// How long the end of a run waits for the receipts file's last writes: one write of a long list
// takes well under a second.
constexpr std::chrono::seconds kLastWritesBound{3};

}  // namespace

MacAllowanceStore::MacAllowanceStore(AllowanceCall call, QString environmentRawValue,
                                     QSettings* preferences, std::optional<QString> folder,
                                     const platform::Clock& clock, QObject* parent)
    : QObject(parent),
      call_(std::move(call)),
      preferences_(preferences),
      clock_(clock),
      file_(QDir(folder.value_or(accountFolder()))
                .filePath(QStringLiteral("allowance-") + environmentRawValue +
                          QStringLiteral(".json"))),
      rolloutKey_(QStringLiteral("tindrelAllowanceRollout.") + environmentRawValue),
      state_(State::loading()) {
  loading_.reportStarted();
  // Runs on by itself; it ends on the GUI thread once the worker has read the file.
  loadReceipts();
}

MacAllowanceStore::~MacAllowanceStore() {
  // Operations still waiting for the receipts resume, find the store gone and end.
  if (!receiptsLoaded_) loading_.reportFinished();
  if (!file_.waitUntilWritten(kLastWritesBound)) {
    platform::log(platform::LogCategory::allowance, platform::LogLevel::warning,
                  "the receipts file's last writes did not end in time");
  }
}

QCoro::Task<void> MacAllowanceStore::loadReceipts() {
  QPointer<MacAllowanceStore> self(this);
  std::vector<Receipt> read;
  try {
    auto reading = file_.read();
    read = co_await std::move(reading);
  } catch (...) {
    // What cannot be read counts as no receipts; the file stays as it is.
  }
  if (!self) co_return;
  // Nothing adds a receipt before the file is read, but should one be there, it is newer.
  read.insert(read.end(), std::make_move_iterator(receipts_.begin()),
              std::make_move_iterator(receipts_.end()));
  receipts_ = std::move(read);
  receiptsLoaded_ = true;
  loading_.reportFinished();
  emit receiptsLoadFinished();
}

QCoro::Task<void> MacAllowanceStore::untilLoaded() {
  if (receiptsLoaded_) co_return;
  co_await loading_.future();
}

void MacAllowanceStore::saveQuietly() { file_.write(receipts_); }

QCoro::Task<bool> MacAllowanceStore::save() { return file_.writeAndConfirm(receipts_); }

QCoro::Task<void> MacAllowanceStore::savesSettled() const { return file_.settled(); }

QString MacAllowanceStore::balanceText() const {
  return state_.allowance ? state_.allowance->balanceText() : QString();
}

QString MacAllowanceStore::transfersText() const {
  return state_.allowance ? state_.allowance->transfersText().value_or(QString()) : QString();
}

bool MacAllowanceStore::rolloutFlag() const {
  return preferences_ != nullptr && preferences_->value(rolloutKey_, false).toBool();
}

void MacAllowanceStore::setRolloutFlag() {
  if (preferences_ != nullptr && !rolloutFlag()) preferences_->setValue(rolloutKey_, true);
}

void MacAllowanceStore::setState(State state) {
  if (state == state_) return;
  state_ = std::move(state);
  emit stateChanged();
}

void MacAllowanceStore::removeReceipts(const QString& id) {
  std::erase_if(receipts_, [&id](const Receipt& receipt) { return receipt.id == id; });
}

QCoro::Task<MacAllowance> MacAllowanceStore::ask(const QString& action,
                                                 MacAllowanceRequest request) const {
  // Kept out of the co_await expressions: GCC 12 can destroy a temporary of such an expression
  // twice (here the request), so the coroutines await named tasks only.
  return call_(action, std::move(request));
}

QCoro::Task<MacAllowanceStore::StatusOutcome> MacAllowanceStore::askStatus(
    std::optional<QString> secret) const {
  StatusOutcome outcome;
  try {
    auto reply = ask(kStatus, MacAllowanceRequest{.deviceSecret = std::move(secret)});
    outcome.allowance = co_await std::move(reply);
  } catch (...) {
    outcome.error = std::current_exception();
  }
  co_return outcome;
}

void MacAllowanceStore::setSecret(std::optional<QString> secret) {
  const bool changed = secret != secret_;
  secret_ = std::move(secret);
  if (!changed) return;
  nextStatus_ = TimePoint::min();
  nextSettlement_ = TimePoint::min();
  setState(State::loading());
}

MacAllowanceState MacAllowanceStore::stateForStatusError(const std::exception_ptr& error) {
  switch (refusalOf(error).value_or(Kind::unavailable)) {
    case Kind::linkRequired:
      setRolloutFlag();
      return State::linkRequired();
    case Kind::disabled:
      return State::disabled();
    case Kind::legacy:
      // Before the service has ever answered for this environment, a missing endpoint means it
      // is not rolled out yet; afterwards it is an outage.
      return rolloutFlag() ? State::unavailable() : State::disabled();
    default:
      return State::unavailable();
  }
}

QCoro::Task<void> MacAllowanceStore::refresh(bool force, std::stop_token cancel) {
  if (refreshing_) co_return;
  const TimePoint now = clock_.now();
  if (!force && nextStatus_ > now) co_return;

  refreshing_ = true;
  const std::optional<QString> secret = secret_;
  const quint64 revision = revision_;
  nextStatus_ = now + kStatusSpacing;

  QPointer<MacAllowanceStore> self(this);
  auto asked = askStatus(secret);
  auto [allowance, error] = co_await std::move(asked);
  if (!self) co_return;
  // A late answer must not overwrite what a newer secret, reservation or settlement brought.
  if (cancel.stop_requested() || secret_ != secret || revision_ != revision) {
    refreshing_ = false;
    co_return;
  }

  if (allowance) {
    setRolloutFlag();
    setState(secret ? State::available(std::move(*allowance)) : State::linkRequired());
  } else {
    setState(stateForStatusError(error));
    nextStatus_ = clock_.now() + kStatusSpacingAfterError;
  }
  auto pass = settle(cancel);
  co_await std::move(pass);
  if (self) refreshing_ = false;
}

QCoro::Task<std::optional<QString>> MacAllowanceStore::reserve(qint64 bytes,
                                                               std::stop_token cancel) {
  const std::optional<QString> secret = secret_;
  QPointer<MacAllowanceStore> self(this);

  // Without a secret, or before the service has ever answered, the status tells whether an
  // allowance applies at all.
  if (!secret || !rolloutFlag()) {
    auto asked = askStatus(secret);
    auto [allowance, error] = co_await std::move(asked);
    if (!self) throw formats::CancellationError();
    if (allowance) {
      setRolloutFlag();
      if (!secret) {
        setState(State::linkRequired());
        throw MacAllowanceError(Kind::linkRequired);
      }
      setState(State::available(std::move(*allowance)));
    } else {
      const std::optional<Kind> refusal = refusalOf(error);
      if (refusal == Kind::linkRequired) {
        setRolloutFlag();
        setState(State::linkRequired());
        throw MacAllowanceError(Kind::linkRequired);
      }
      if (refusal == Kind::disabled || (refusal == Kind::legacy && !rolloutFlag())) {
        setState(State::disabled());
        co_return std::nullopt;
      }
      if (cancel.stop_requested()) throw formats::CancellationError();
      setState(State::unavailable());
      throw MacAllowanceError(Kind::unavailable);
    }
  }
  if (secret_ != secret) throw MacAllowanceError(Kind::linkRequired);
  // A receipt joins the file's list, never replaces it.
  if (!receiptsLoaded_) {
    auto loading = untilLoaded();
    co_await std::move(loading);
    if (!self) throw formats::CancellationError();
    if (secret_ != secret) throw MacAllowanceError(Kind::linkRequired);
  }

  // The receipt is on disk before the service can hold the reservation, so that a crash in
  // between still leads to a settlement. It is active from the start: a pass running while the
  // file is written must not settle a reservation that has not been asked for.
  const QString id = newReceiptId();
  receipts_.push_back(
      Receipt{.id = id, .owner = ownerText(*secret), .created = clock_.now(), .completed = false});
  active_.insert(id);
  auto saving = save();
  const bool saved = co_await std::move(saving);
  if (!self) throw formats::CancellationError();
  if (!saved) {
    active_.remove(id);
    removeReceipts(id);
    throw MacAllowanceError(Kind::unavailable);
  }
  // The link may have changed while the file was written; the reservation is then not made.
  if (secret_ != secret) {
    active_.remove(id);
    removeReceipts(id);
    saveQuietly();
    throw MacAllowanceError(Kind::linkRequired);
  }

  std::optional<MacAllowance> allowance;
  std::exception_ptr error;
  try {
    auto reply = ask(kReserve, MacAllowanceRequest{.deviceSecret = secret,
                                                   .transferId = id,
                                                   .bytes = std::max<qint64>(bytes, 1)});
    allowance = co_await std::move(reply);
  } catch (...) {
    error = std::current_exception();
  }
  if (!self) throw formats::CancellationError();
  if (allowance) {
    setRolloutFlag();
    ++revision_;
    setState(State::available(std::move(*allowance)));
    co_return id;
  }

  const std::optional<Kind> refusal = refusalOf(error);
  const auto dropReceipt = [this, &id] {
    active_.remove(id);
    removeReceipts(id);
    saveQuietly();
  };
  if (refusal == Kind::linkRequired) {
    dropReceipt();
    setRolloutFlag();
    setState(State::linkRequired());
    throw MacAllowanceError(Kind::linkRequired);
  }
  if (refusal == Kind::disabled || (refusal == Kind::legacy && !rolloutFlag())) {
    dropReceipt();
    setState(State::disabled());
    co_return std::nullopt;
  }
  if (refusal == Kind::limit || refusal == Kind::settlementPending ||
      refusal == Kind::reservationEnded) {
    dropReceipt();
    setRolloutFlag();
    nextStatus_ = TimePoint::min();
    throw MacAllowanceError(*refusal);
  }
  // No definite answer: the service may hold the reservation, so it is settled as not
  // completed.
  finish(id, false);
  if (cancel.stop_requested()) throw formats::CancellationError();
  setState(State::unavailable());
  throw MacAllowanceError(Kind::unavailable);
}

void MacAllowanceStore::finish(const QString& transferId, bool completed) {
  active_.remove(transferId);
  const auto receipt = std::find_if(receipts_.begin(), receipts_.end(),
                                    [&](const Receipt& r) { return r.id == transferId; });
  if (receipt == receipts_.end()) return;
  receipt->completed = completed;
  saveQuietly();
  nextSettlement_ = TimePoint::min();
  // The pass runs from the event loop, after the caller has carried on; its task detaches.
  QMetaObject::invokeMethod(
      this, [this] { settle(); }, Qt::QueuedConnection);
}

QCoro::Task<void> MacAllowanceStore::settle(std::stop_token cancel) {
  const std::optional<QString> secret = secret_;
  const TimePoint now = clock_.now();
  if (!secret || settling_ || nextSettlement_ > now) co_return;
  settling_ = true;
  nextSettlement_ = now + kSettlementSpacing;

  QPointer<MacAllowanceStore> self(this);
  // The first pass of a run settles what the file holds.
  if (!receiptsLoaded_) {
    auto loading = untilLoaded();
    co_await std::move(loading);
    if (!self) co_return;
  }

  const auto before = receipts_.size();
  std::erase_if(receipts_, [&](const Receipt& receipt) {
    return receipt.created < now - kReceiptLifetime && !active_.contains(receipt.id);
  });
  if (receipts_.size() != before) saveQuietly();

  const QString owner = ownerText(*secret);
  const std::vector<Receipt> pending = receipts_;
  for (const Receipt& receipt : pending) {
    if (receipt.owner != owner || active_.contains(receipt.id)) continue;
    if (secret_ != secret || cancel.stop_requested()) break;
    // The flag recorded now, not the copy's: a send finished during this pass must never be
    // reported as not completed.
    const auto current = std::find_if(receipts_.begin(), receipts_.end(),
                                      [&](const Receipt& r) { return r.id == receipt.id; });
    if (current == receipts_.end()) continue;

    std::optional<MacAllowance> allowance;
    std::exception_ptr error;
    try {
      auto reply = ask(kSettle, MacAllowanceRequest{.deviceSecret = secret,
                                                    .transferId = receipt.id,
                                                    .completed = current->completed});
      allowance = co_await std::move(reply);
    } catch (...) {
      error = std::current_exception();
    }
    if (!self) co_return;
    if (allowance) {
      active_.remove(receipt.id);
      removeReceipts(receipt.id);
      saveQuietly();
      ++revision_;
      if (secret_ == secret) setState(State::available(std::move(*allowance)));
      continue;
    }
    if (refusalOf(error) == Kind::reservationEnded) {
      active_.remove(receipt.id);
      removeReceipts(receipt.id);
      saveQuietly();
      nextStatus_ = TimePoint::min();
      continue;
    }
    break;
  }
  settling_ = false;
}

QCoro::Task<void> MacAllowanceStore::prepareUnlink() {
  const std::optional<QString> secret = secret_;
  if (!secret) co_return;
  QPointer<MacAllowanceStore> self(this);
  // The receipts the file holds count, even when another pass runs and this one returns at once.
  if (!receiptsLoaded_) {
    auto loading = untilLoaded();
    co_await std::move(loading);
    if (!self) co_return;
  }
  nextSettlement_ = TimePoint::min();
  auto pass = settle();
  co_await std::move(pass);
  if (!self) co_return;
  const QString owner = ownerText(*secret);
  if (std::any_of(receipts_.begin(), receipts_.end(),
                  [&owner](const Receipt& receipt) { return receipt.owner == owner; })) {
    throw MacAllowanceError(Kind::settlementPending);
  }
}

}  // namespace tindrel::account
