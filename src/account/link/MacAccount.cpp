/*
 * Keeps a computer's link to the account service: it loads the device secret from the keychain,
 * asks for a linking code, polls until the service reports the link, and forgets the secret when
 * the link ends. refresh does the polling and hands its outcome to applyStatus or forget. busy_
 * stays set across the waits of refresh, startLink and unlink, so that one of them turns the
 * others away. State shown to the outside changes through setters that signal only real
 * differences.
 */
#include "account/link/MacAccount.h"

#include <QCoroSignal>
#include <QPointer>
#include <exception>
#include <utility>

#include "account/allowance/AccountFolder.h"
#include "account/link/StoppableSleep.h"

namespace tindrel::account {

namespace {

// `failure` must not be null, since rethrowing a null exception pointer is undefined; the callers
// test for that first.
bool isInvalidLink(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const DeviceLinkFailure& error) {
    return error.kind() == DeviceLinkFailure::Kind::invalidLink;
  } catch (...) {
    return false;
  }
}

std::optional<QString> allowanceRefusalText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const MacAllowanceError& error) {
    return error.errorDescription();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

MacAccount::MacAccount(MacDeviceAccountAPI api,
                       std::shared_ptr<platform::keychain::Keychain> keychain,
                       const platform::Clock& clock, QObject* parent)
    : MacAccount(std::move(api), std::move(keychain), accountFolder(), clock, parent) {}

// The keychain and allowance members read api_ while being built, so api_ has to be declared
// before them. loadSecret may still be waiting when the constructor returns; secretLoaded marks
// its end.
MacAccount::MacAccount(MacDeviceAccountAPI api,
                       std::shared_ptr<platform::keychain::Keychain> keychain, QString folder,
                       const platform::Clock& clock, QObject* parent)
    : QObject(parent),
      api_(std::move(api)),
      keychain_(std::move(keychain), api_.environment()),
      clock_(clock),
      allowance_(new MacAllowanceStore(
          [api = api_](QString action, MacAllowanceRequest request) {
            return api.allowance(std::move(action), std::move(request));
          },
          rawValue(api_.environment()), &preferences_, std::move(folder), clock, this)) {
  loadSecret();
}

MacAccount::~MacAccount() = default;

QString MacAccount::entitlementPlan() const {
  return entitlement_ ? rawValue(entitlement_->plan) : QString();
}

// Every coroutine below may outlive the model while it waits for a worker; after each wait it
// checks the model is still there before touching it.

QCoro::Task<void> MacAccount::loadSecret() {
  QPointer<MacAccount> self(this);
  const std::optional<QString> secret = co_await keychain_.read();
  if (!self) co_return;
  storedSecret_ = secret;
  allowance_->setSecret(secret);
  setLinked(secret.has_value());
  // Set before secretLoaded goes out, so a later keychainRead returns at once instead of waiting
  // for a signal that is not repeated.
  loaded_ = true;
  setBusy(false);
  emit secretLoaded();
}

QCoro::Task<void> MacAccount::keychainRead() {
  if (loaded_) co_return;
  co_await qCoro(this, &MacAccount::secretLoaded);
}

// A tick only gives refresh a chance to run; refreshAfter_ decides whether a request goes out.
QCoro::Task<void> MacAccount::monitor(std::stop_token stop) {
  QPointer<MacAccount> self(this);
  co_await keychainRead();
  while (self && !stop.stop_requested()) {
    co_await refresh(false, stop);
    if (!self) co_return;
    co_await sleepUnlessStopped(kMonitorTick, stop);
  }
}

// The stored secret wins; before approval, the pending code's secret serves for status checks and
// for unlinking.
std::optional<QString> MacAccount::currentSecret() const {
  if (storedSecret_) return storedSecret_;
  if (link_) return link_->deviceSecret;
  return std::nullopt;
}

// `force` skips the spacing alone: a busy model, an expired code or a missing secret still ends
// the call without a request.
QCoro::Task<void> MacAccount::refresh(bool force, std::stop_token stop) {
  if (busy_) co_return;
  const TimePoint now = clock_.now();
  if (link_ && !isUnexpired(*link_, now)) {
    setLink(std::nullopt);
    setNotice(kCodeExpired);
    co_return;
  }
  const std::optional<QString> secret = currentSecret();
  if (!secret) co_return;
  if (!force && now < refreshAfter_) co_return;

  setBusy(true);
  // Decided before the request, so a failed check is spaced like a successful one.
  refreshAfter_ = now + (linked_ ? kLinkedSpacing : kPendingSpacing);
  QPointer<MacAccount> self(this);
  std::optional<MacDeviceAccountAPI::Status> status;
  std::exception_ptr failure;
  try {
    status = co_await api_.status(*secret, stop);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;

  // Tested before the outcome, so an answer that arrived although a stop was requested is dropped
  // as well.
  if (stop.stop_requested()) {
    // The next unforced check runs at once; a cancelled check is no failure to report.
    refreshAfter_ = TimePoint::min();
  } else if (failure) {
    // Only an invalidLink failure clears the secret; after others, the secret and the link state
    // stay as they were.
    if (isInvalidLink(failure)) {
      co_await forget(kLinkEnded);
      if (!self) co_return;
    } else {
      setNotice(kCheckFailed);
    }
  } else {
    co_await applyStatus(std::move(*status), *secret);
    if (!self) co_return;
  }
  setBusy(false);
}

// A linked answer turns a pending code into a stored link, once. A pending answer for a computer
// already linked keeps the secret but withdraws the verification and the plan; for a code still
// awaiting approval it just clears the notice.
QCoro::Task<void> MacAccount::applyStatus(MacDeviceAccountAPI::Status status, QString secret) {
  QPointer<MacAccount> self(this);
  if (status.state == MacDeviceAccountAPI::Status::State::linked) {
    if (!linked_) {
      // Kept in memory first: once link_ is cleared below, currentSecret depends on this copy,
      // whether or not the keychain took it.
      storedSecret_ = secret;
      allowance_->setSecret(secret);
      const bool saved = co_await keychain_.save(secret);
      if (!self) co_return;
      // A refused keychain leaves the secret in memory for this run only; it is never written
      // anywhere else.
      setCredentialRemembered(saved);
      setLinked(true);
      setLink(std::nullopt);
    }
    setLinkVerified(true);
    setEntitlement(status.entitlement);
    setNotice(std::nullopt);
  } else if (linked_) {
    setLinkVerified(false);
    setEntitlement(std::nullopt);
    setNotice(kLinkUnverified);
  } else {
    setNotice(std::nullopt);
  }
}

QCoro::Task<void> MacAccount::startLink() {
  if (busy_ || storedSecret_ || link_) co_return;
  setBusy(true);
  setNotice(std::nullopt);
  QPointer<MacAccount> self(this);
  std::optional<MacDeviceAccountAPI::Link> link;
  try {
    link = co_await api_.start();
  } catch (...) {
  }
  if (!self) co_return;
  if (link) {
    setLink(std::move(link));
    // The monitor's next tick asks for the new code's status.
    refreshAfter_ = TimePoint::min();
  } else {
    setNotice(kCodeFailed);
  }
  setBusy(false);
}

QCoro::Task<void> MacAccount::unlink() {
  if (busy_) co_return;
  const std::optional<QString> secret = currentSecret();
  if (!secret) co_return;
  setBusy(true);
  QPointer<MacAccount> self(this);
  std::exception_ptr failure;
  try {
    // Reservations made with this secret must reach the service before the secret is gone.
    co_await allowance_->prepareUnlink();
    if (!self) co_return;
    co_await api_.post(QStringLiteral("unlink"), MacDeviceAccountAPI::secretBody(*secret));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;

  // A link the service no longer knows needs no unlinking, so it is forgotten here too. After
  // other failures the secret stays, and unlinking can be tried again.
  if (!failure || isInvalidLink(failure)) {
    co_await forget(std::nullopt);
    if (!self) co_return;
  } else {
    setNotice(allowanceRefusalText(failure).value_or(kUnlinkFailed));
  }
  setBusy(false);
}

// A code already pending is reused. When startLink fails or is turned away by busy_, link_ stays
// empty and there is no URL.
QCoro::Task<std::optional<QUrl>> MacAccount::signInURL() {
  if (linked_) co_return std::nullopt;
  QPointer<MacAccount> self(this);
  if (!link_) {
    co_await startLink();
    if (!self) co_return std::nullopt;
  }
  if (!link_) co_return std::nullopt;
  co_return api_.signInURL(*link_);
}

// The callers hold busy_ until this ends, so startLink cannot fetch a new code while the keychain
// removal is awaited.
QCoro::Task<void> MacAccount::forget(std::optional<QString> notice) {
  QPointer<MacAccount> self(this);
  co_await keychain_.remove();
  if (!self) co_return;
  storedSecret_.reset();
  allowance_->setSecret(std::nullopt);
  setEntitlement(std::nullopt);
  setLink(std::nullopt);
  setLinked(false);
  setLinkVerified(false);
  // Lifts the mark left by a refused save, as the secret it concerned is gone.
  setCredentialRemembered(true);
  setNotice(std::move(notice));
}

// Like the setters below, it stores before emitting, so that a connected slot reads the new value,
// and stays silent when nothing changes.
void MacAccount::setLink(std::optional<MacDeviceAccountAPI::Link> link) {
  if (link_ == link) return;
  link_ = std::move(link);
  emit linkChanged();
}

void MacAccount::setLinked(bool linked) {
  if (linked_ == linked) return;
  linked_ = linked;
  emit linkedChanged();
}

void MacAccount::setLinkVerified(bool verified) {
  if (linkVerified_ == verified) return;
  linkVerified_ = verified;
  emit linkVerifiedChanged();
}

void MacAccount::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  emit busyChanged();
}

// Two failed checks in a row set the same text, so the second emits nothing.
void MacAccount::setNotice(std::optional<QString> notice) {
  if (notice_ == notice) return;
  notice_ = std::move(notice);
  emit noticeChanged();
}

void MacAccount::setCredentialRemembered(bool remembered) {
  if (credentialRemembered_ == remembered) return;
  credentialRemembered_ = remembered;
  emit credentialRememberedChanged();
}

void MacAccount::setEntitlement(std::optional<MacDeviceAccountAPI::Entitlement> entitlement) {
  if (entitlement_ == entitlement) return;
  entitlement_ = std::move(entitlement);
  emit entitlementChanged();
}

}  // namespace tindrel::account
