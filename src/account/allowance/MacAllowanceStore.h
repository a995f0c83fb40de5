#pragma once

#include <QCoroTask>
#include <QFutureInterface>
#include <QObject>
#include <QSet>
#include <QString>
#include <chrono>
#include <exception>
#include <optional>
#include <stop_token>
#include <vector>

#include "account/allowance/AllowanceCall.h"
#include "account/allowance/MacAllowance.h"
#include "account/allowance/MacAllowanceReceipt.h"
#include "account/allowance/MacAllowanceState.h"
#include "account/allowance/ReceiptsFile.h"
#include "platform/Clock.h"

class QSettings;

namespace tindrel::account {

// The application's single view of the wireless allowance: it asks the service at a limited
// rate, publishes the outcome as `state`, and books wireless sends against the allowance with
// receipts that survive restarts until the service has taken their settlement.
//
// Lives on the GUI thread; every operation runs there and suspends only while a request is out or
// the receipts file is read or written, which happens on the account layer's threads. A calling
// task that may be cancelled passes a std::stop_token: a cancelled refresh changes nothing when
// its request ends, and a cancelled reservation whose request failed throws
// formats::CancellationError instead of changing the state.
class MacAllowanceStore : public QObject {
  Q_OBJECT
  Q_PROPERTY(tindrel::account::MacAllowanceState state READ state NOTIFY stateChanged)
  // The texts the plan and allowance cards print; empty unless an allowance is available
  // (transfersText also when the service gives no transfer count).
  Q_PROPERTY(QString balanceText READ balanceText NOTIFY stateChanged)
  Q_PROPERTY(QString transfersText READ transfersText NOTIFY stateChanged)

 public:
  using State = MacAllowanceState;
  using Receipt = MacAllowanceReceipt;
  using TimePoint = std::chrono::system_clock::time_point;

  static constexpr std::chrono::seconds kStatusSpacing{30};
  static constexpr std::chrono::seconds kStatusSpacingAfterError{15};
  static constexpr std::chrono::seconds kSettlementSpacing{12};
  static constexpr std::chrono::seconds kReceiptLifetime{7500};

  // `folder` holds the receipts file; none means accountFolder(). Nothing is created and no
  // request is made here. The receipts file is read in the background (receiptsLoaded());
  // settlement, reservations and unlinking wait for it. An unreadable file counts as empty and
  // is left alone.
  MacAllowanceStore(AllowanceCall call, QString environmentRawValue, QSettings* preferences,
                    std::optional<QString> folder, const platform::Clock& clock,
                    QObject* parent = nullptr);
  // Waits a little for the receipts file's last writes, so that they outlive the run.
  ~MacAllowanceStore() override;

  const State& state() const { return state_; }
  QString balanceText() const;
  QString transfersText() const;

  // A changed secret (present/absent or different text) resets the state to loading and makes
  // the next refresh and settlement pass due at once; the same secret changes nothing.
  void setSecret(std::optional<QString> secret);

  // Asks for the status when due (always when forced, but never beside a running refresh),
  // publishes the outcome, then runs a settlement pass. Never throws.
  QCoro::Task<void> refresh(bool force, std::stop_token cancel = {});

  // Books `bytes` (at least 1) for one wireless send. Returns the reservation's id, which must
  // be finished exactly once, or none when no allowance applies (state `disabled`). Throws
  // MacAllowanceError (linkRequired, limit, settlementPending, reservationEnded, unavailable),
  // or formats::CancellationError when `cancel` was requested and the request failed.
  QCoro::Task<std::optional<QString>> reserve(qint64 bytes, std::stop_token cancel = {});

  // Records the outcome of a reserved send and starts a settlement pass on the event loop
  // without waiting for it. An id without a receipt only leaves the running set.
  void finish(const QString& transferId, bool completed);

  // One settlement pass, or nothing when no secret is held, a pass runs or the last one started
  // less than 12 s ago. Never throws.
  QCoro::Task<void> settle(std::stop_token cancel = {});

  // Settles at once; throws MacAllowanceError(settlementPending) while a receipt of the current
  // secret remains.
  QCoro::Task<void> prepareUnlink();

  // Writes the receipts as they stand to the file, atomically and after every earlier save,
  // creating its folder; ends with false when that fails.
  QCoro::Task<bool> save();
  // Ends once every save asked for so far has reached the disk or failed.
  QCoro::Task<void> savesSettled() const;

  const std::vector<Receipt>& receipts() const { return receipts_; }
  // Whether the receipts file has been read; receipts() holds its receipts from then on.
  bool receiptsLoaded() const { return receiptsLoaded_; }
  const QString& receiptFile() const { return file_.path(); }
  bool rolloutFlag() const;

 signals:
  void stateChanged();
  void receiptsLoadFinished();

 private:
  // The allowance a "status" call gave, or the error it ended with instead.
  struct StatusOutcome {
    std::optional<MacAllowance> allowance;
    std::exception_ptr error;
  };

  QCoro::Task<void> loadReceipts();
  // Ends at once when the receipts are loaded; otherwise once they are, or the store is gone.
  QCoro::Task<void> untilLoaded();
  // Queues a save whose result nobody looks at.
  void saveQuietly();
  QCoro::Task<MacAllowance> ask(const QString& action, MacAllowanceRequest request) const;
  QCoro::Task<StatusOutcome> askStatus(std::optional<QString> secret) const;
  void setState(State state);
  void setRolloutFlag();
  void removeReceipts(const QString& id);
  MacAllowanceState stateForStatusError(const std::exception_ptr& error);

  AllowanceCall call_;
  QSettings* preferences_;
  const platform::Clock& clock_;
  ReceiptsFile file_;
  QString rolloutKey_;
  std::vector<Receipt> receipts_;
  bool receiptsLoaded_ = false;
  // Finished on the GUI thread once the receipts are loaded (or the store goes).
  QFutureInterface<void> loading_;
  QSet<QString> active_;
  quint64 revision_ = 0;
  bool settling_ = false;
  TimePoint nextStatus_ = TimePoint::min();
  TimePoint nextSettlement_ = TimePoint::min();
  bool refreshing_ = false;
  State state_;
  std::optional<QString> secret_;
};

}  // namespace tindrel::account
