/*
 * Keeps one computed view of the wireless allowance and replaces it only when a newly computed one
 * differs. The transfer port, the allowance store and the two setters all lead to update(), which
 * hands the current inputs to allowanceCardView() and announces the result. The buttons do not
 * touch the view: a refresh goes to the store, whose stateChanged signal brings the new state back
 * through update().
 */
#include "app/pages/AllowanceCardPresenter.h"

#include <QCoroTask>

#include "account/link/MacAccount.h"
#include "app/ports/TransferPort.h"

namespace tindrel::app {

namespace {

// Runs to its end even when the card goes; the store decides whether a request is made.
QCoro::Task<void> forcedRefresh(QPointer<account::MacAllowanceStore> store) {
  // The store is held weakly and may already be gone, in which case nothing is requested.
  if (!store) co_return;
  QCoro::Task<void> refresh = store->refresh(true);
  co_await refresh;
}

}  // namespace

// `transfers` must not be null and must outlive the card, while the account may be missing. The
// last call computes the view, so the getters are valid once construction ends.
AllowanceCardPresenter::AllowanceCardPresenter(TransferPort* transfers,
                                               account::MacAccount* account,
                                               std::function<void()> showSettings,
                                               QObject* parent)
    : QObject(parent),
      transfers_(transfers),
      account_(account),
      showSettings_(std::move(showSettings)) {
  connect(transfers_, &TransferPort::stateChanged, this, &AllowanceCardPresenter::update);
  if (account_) {
    connect(account_->allowance(), &account::MacAllowanceStore::stateChanged, this,
            &AllowanceCardPresenter::update);
  }
  update();
}

// Sets the flag without comparing, since update() stays silent when the view comes out the same.
void AllowanceCardPresenter::setOnSettings(bool onSettings) {
  onSettings_ = onSettings;
  update();
}

void AllowanceCardPresenter::setTimeZone(const QTimeZone& zone) {
  zone_ = zone;
  update();
}

QString AllowanceCardPresenter::kind() const {
  switch (view_.kind) {
    case AllowanceCardKind::linkPrompt:
      return QStringLiteral("linkPrompt");
    case AllowanceCardKind::loading:
      return QStringLiteral("loading");
    case AllowanceCardKind::disabled:
      return QStringLiteral("disabled");
    case AllowanceCardKind::linkRequired:
      return QStringLiteral("linkRequired");
    case AllowanceCardKind::unavailable:
      return QStringLiteral("unavailable");
    case AllowanceCardKind::available:
      return QStringLiteral("available");
  }
  return {};
}

// Without an account the store's state is replaced by the loading state, so the rules still get a
// complete set of inputs.
void AllowanceCardPresenter::update() {
  const account::MacAllowanceState state =
      account_ ? account_->allowance()->state() : account::MacAllowanceState::loading();
  AllowanceCardView view =
      allowanceCardView(transfers_->wirelessRequiresPlan(), state, onSettings_, zone_);
  // The first view is accepted even if it equals a default-constructed one; afterwards only a real
  // difference emits.
  if (first_ || !(view == view_)) {
    first_ = false;
    view_ = std::move(view);
    emit changed();
  }
}

void AllowanceCardPresenter::refresh() {
  if (account_) {
    forcedRefresh(account_->allowance());
  }
}

// Uses the same flag that update() passes to the view, so the button's label and its action change
// together. An empty showSettings_ is skipped, because calling it would throw.
void AllowanceCardPresenter::headerAction() {
  if (onSettings_) {
    refresh();
  } else if (showSettings_) {
    showSettings_();
  }
}

}  // namespace tindrel::app
