/*
 * Turns an account's published values into the texts and flags of a card, and starts the account's
 * coroutines for the card's buttons. Signals from the account and a one-second timer both lead to
 * tick(), which first drops an outdated browser notice and then recomputes the cached status line.
 * The other values are read from the account on demand, so a change there only needs the shared
 * changed() signal. The actions are coroutines whose tasks are dropped, so their results come back
 * through those same signals. The browser notice is the exception: signIn() sets it on the card
 * itself.
 */
#include "app/pages/AccountCardPresenter.h"

#include <QClipboard>
#include <QCoroTask>
#include <QGuiApplication>
#include <QMimeData>

#include "account/link/MacAccount.h"
#include "app/pages/BrowserOpener.h"

namespace tindrel::app {

namespace {

// The card's tasks run to their end even when the card or its window goes; they hold the
// account weakly.
QCoro::Task<void> refreshPlanTask(QPointer<account::MacAccount> account) {
  if (!account) co_return;
  QCoro::Task<void> status = account->refresh(true);
  co_await status;
  // The account can be destroyed while the first refresh is suspended, so the weak pointer is
  // tested again before the allowance is reached through it.
  if (!account) co_return;
  QCoro::Task<void> allowance = account->allowance()->refresh(true);
  co_await allowance;
}

QCoro::Task<void> unlinkTask(QPointer<account::MacAccount> account) {
  if (!account) co_return;
  QCoro::Task<void> unlink = account->unlink();
  co_await unlink;
}

QCoro::Task<void> startLinkTask(QPointer<account::MacAccount> account) {
  if (!account) co_return;
  QCoro::Task<void> start = account->startLink();
  co_await start;
}

}  // namespace

// The account may be null, in which case nothing is connected and the getters fall back to empty
// values. The closing tick() fills the status line at once; without it the line would stay empty
// until the timer first fires.
AccountCardPresenter::AccountCardPresenter(account::MacAccount* account,
                                           const platform::Clock& clock, QObject* parent,
                                           Opener openURL)
    : QObject(parent), account_(account), clock_(&clock), openURL_(std::move(openURL)) {
  // Calling an empty std::function throws, so signIn() relies on an opener being set here.
  if (!openURL_) {
    openURL_ = &openInBrowser;
  }
  if (account_) {
    using account::MacAccount;
    // The braced list needs one common pointer type, so a signal with a different parameter list
    // cannot be added here and needs its own connect.
    for (auto signal : {&MacAccount::linkChanged, &MacAccount::linkedChanged,
                        &MacAccount::linkVerifiedChanged, &MacAccount::busyChanged,
                        &MacAccount::noticeChanged, &MacAccount::credentialRememberedChanged,
                        &MacAccount::entitlementChanged}) {
      connect(account_, signal, this, &AccountCardPresenter::accountChanged);
    }
  }
  connect(&ticker_, &QTimer::timeout, this, &AccountCardPresenter::tick);
  ticker_.start(kStatusTick);
  tick();
}

void AccountCardPresenter::setClock(const platform::Clock& clock) {
  clock_ = &clock;
  tick();
}

// The zone only affects validUntil(), which is computed on each read, so announcing the change is
// enough and the status line is left alone.
void AccountCardPresenter::setTimeZone(const QTimeZone& zone) {
  zone_ = zone;
  emit changed();
}

void AccountCardPresenter::accountChanged() {
  emit changed();
  tick();
}

// Compares the notice's remembered code with the account's present one, so it has to run whenever
// the account or the time moves on; tick() covers both.
void AccountCardPresenter::dropEndedBrowserNotice() {
  if (browserNotice_.isEmpty()) {
    return;
  }
  const bool ended = [&] {
    if (!account_ || account_->linked() || !account_->link() ||
        account_->linkCode() != browserNoticeCode_) {
      return true;
    }
    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           clock_->now().time_since_epoch())
                           .count();
    // The expiry moment itself counts as ended: with expiresAtMs 10000 the notice stays at 9999
    // and goes at 10000.
    return account_->link()->expiresAtMs <= nowMs;
  }();
  if (ended) {
    setBrowserNotice({});
  }
}

AccountFacts AccountCardPresenter::facts() const {
  if (!account_) {
    return {};
  }
  // The values are matched to the fields of AccountFacts by position, so their order here must
  // follow that type.
  return AccountFacts{account_->linked(),       account_->link(),
                      account_->linkVerified(), account_->entitlement(),
                      account_->busy(),         account_->noticeText(),
                      account_->credentialRemembered(), account_->api().environment()};
}

QString AccountCardPresenter::stateName() const {
  switch (state()) {
    case AccountCardState::linked:
      return QStringLiteral("linked");
    case AccountCardState::pending:
      return QStringLiteral("pending");
    case AccountCardState::notLinked:
      return QStringLiteral("notLinked");
  }
  return {};
}

bool AccountCardPresenter::sandbox() const {
  return account_ && account_->api().environment() == account::AccountEnvironment::sandbox;
}

bool AccountCardPresenter::sessionOnly() const {
  return account_ && !account_->credentialRemembered();
}

bool AccountCardPresenter::busy() const { return account_ && account_->busy(); }

QString AccountCardPresenter::code() const { return account_ ? account_->linkCode() : QString(); }

QString AccountCardPresenter::validUntil() const {
  return account_ && account_->link() ? validUntilText(account_->link()->expiresAtMs, zone_)
                                      : QString();
}

QString AccountCardPresenter::notice() const {
  return account_ ? account_->noticeText() : QString();
}

// Emits only when the text differs, so the timer does not make QML re-evaluate the line each
// second.
void AccountCardPresenter::tick() {
  dropEndedBrowserNotice();
  const QString line = accountStatusLine(facts(), clock_->now());
  if (line != statusLine_) {
    statusLine_ = line;
    emit statusLineChanged();
  }
}

// The task returned here is discarded. A QCoro task starts at once and goes on after its handle is
// gone, and the coroutine holds its own copy of the weak pointer, so it does not depend on the
// card.
void AccountCardPresenter::refreshPlan() { refreshPlanTask(account_); }

void AccountCardPresenter::unlink() { unlinkTask(account_); }

void AccountCardPresenter::startLink() { startLinkTask(account_); }

// signIn() runs inside this call up to its first suspension; dropping the task afterwards detaches
// the coroutine and does not cancel it.
void AccountCardPresenter::openSignInPage() {
  QCoro::Task<void> task = signIn();
  Q_UNUSED(task);
}

void AccountCardPresenter::setBrowserNotice(const QString& text) {
  if (text != browserNotice_) {
    browserNotice_ = text;
    emit browserNoticeChanged();
  }
}

// Runs to its end even when the card goes; the card and the account are held weakly.
QCoro::Task<void> AccountCardPresenter::signIn() {
  QPointer<AccountCardPresenter> self(this);
  QPointer<account::MacAccount> account = account_;
  // Copied into the coroutine before any suspension, because openURL_ goes away with the card
  // while the opener may still have to be called.
  const Opener open = openURL_;
  if (!account) co_return;
  // Members may be used directly only up to here; after the first co_await the card is reached
  // through `self` alone.
  setBrowserNotice({});
  QCoro::Task<std::optional<QUrl>> address = account->signInURL();
  const std::optional<QUrl> url = co_await std::move(address);
  if (!url) co_return;
  QCoro::Task<BrowserAnswer> opening = open(*url);
  const BrowserAnswer answer = co_await std::move(opening);
  if (self && answer == BrowserAnswer::noBrowser && account) {
    // The code is stored before the notice is shown, since dropEndedBrowserNotice() would take a
    // notice with a stale code for an ended one.
    self->browserNoticeCode_ = account->linkCode();
    self->setBrowserNotice(kNoBrowser);
    // The account may have been linked, or the code may have expired, while the opener ran; this
    // removes the notice now and not a tick later.
    self->dropEndedBrowserNotice();
  }
}

// Without a code the clipboard keeps what it had. The clipboard takes ownership of the new
// QMimeData, so it is not deleted here.
void AccountCardPresenter::copyCode() {
  const QString linkingCode = code();
  if (linkingCode.isEmpty()) {
    return;
  }
  auto* data = new QMimeData;
  data->setText(linkingCode);
  QGuiApplication::clipboard()->setMimeData(data);
}

}  // namespace tindrel::app
