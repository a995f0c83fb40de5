#include "app/window/TindrelWindow.h"

#include <QCoroTask>
#include <QQmlEngineExtensionPlugin>
#include <chrono>

#include "account/link/MacAccount.h"
#include "account/link/StoppableSleep.h"
#include "app/ports/PlainLocalNetworkPort.h"
#include "app/window/LocalSyncLoop.h"
#include "app/window/WindowRules.h"
#include "controller/MacMethod.h"

// The transfer screens' QML module, which the Transfer page and the router load; imported here
// because every user of the window's QML links this file.
Q_IMPORT_QML_PLUGIN(Tindrel_ScreensPlugin)

namespace tindrel::app {

namespace {

constexpr std::chrono::seconds kAllowanceRefreshPeriod{5};
constexpr std::chrono::seconds kLocalSyncPeriod{1};

QString statusText(screens::ReceiverCheck::Status status) {
  switch (status) {
    case screens::ReceiverCheck::Status::checking:
      return QStringLiteral("checking");
    case screens::ReceiverCheck::Status::verified:
      return QStringLiteral("verified");
    case screens::ReceiverCheck::Status::unverified:
      return QStringLiteral("unverified");
    case screens::ReceiverCheck::Status::none:
      break;
  }
  return {};
}

// One exchange of the receiver check (a link or a check), already started, reported to the
// window when it ends. No error of either is shown: a failed link leads to the check, and a
// failed check to the hint that the code is verified on sending. The window is held weakly, so
// an exchange that ends after the window is gone changes nothing.
QCoro::Task<void> receiverExchange(QPointer<TindrelWindow> window, QCoro::Task<void> exchange,
                                   std::uint64_t run,
                                   void (TindrelWindow::*finished)(std::uint64_t, bool)) {
  bool succeeded = false;
  try {
    co_await exchange;
    succeeded = true;
  } catch (...) {
    succeeded = false;
  }
  if (window) {
    (window.data()->*finished)(run, succeeded);
  }
}

// Refreshes the allowance every 5 s for as long as the window lives. It holds the account weakly
// and ends when the window asks it to, so it never touches a window or store that is gone.
QCoro::Task<void> allowanceLoop(QPointer<account::MacAccount> account, std::stop_token stop) {
  while (!stop.stop_requested() && account) {
    QCoro::Task<void> refresh = account->allowance()->refresh(false, stop);
    co_await refresh;
    QCoro::Task<void> pause = account::sleepUnlessStopped(kAllowanceRefreshPeriod, stop);
    co_await pause;
  }
}

}  // namespace

TindrelWindow::TindrelWindow(TransferPort* transfers, account::MacAccount* account,
                             QSettings* preferences, QObject* parent,
                             LocalNetworkPort* localNetwork)
    : QObject(parent),
      transfers_(transfers),
      localNetwork_(localNetwork ? localNetwork
                                 : new PlainLocalNetworkPort(platform::systemClock(), this)),
      account_(account),
      preferences_(preferences) {
  // Each window starts from the initial PIN entry state, which the page's header follows.
  localNetwork_->resetWindowState();
  connect(localNetwork_, &LocalNetworkPort::stateChanged, this, [this] {
    if (localNetwork_->showingCodeQR() != lastShowingCodeQR_) {
      lastShowingCodeQR_ = localNetwork_->showingCodeQR();
      emit showingCodeQRChanged();
    }
    emit viewChanged();
  });
  // A popover closed by its view going away, rather than by a press outside it or Escape, would
  // leave the flag set, and the next view's popover would open by itself, or take its button's
  // first click to close what never showed.
  lastRoutedView_ = routedView();
  connect(this, &TindrelWindow::viewChanged, this, [this] {
    const QString view = routedView();
    if (view == lastRoutedView_) return;
    lastRoutedView_ = view;
    if (showingCodeQR()) setShowingCodeQR(false);
  });
  sawWelcome_ = preferences_ && preferences_->value(kWelcomeKey, false).toBool();
  lastPeerCode_ = transfers_->wirelessPeerCode();
  lastSendCode_ = transfers_->sendCode();
  connect(transfers_, &TransferPort::stateChanged, this, &TindrelWindow::transfersChanged);
  localSyncLoop(transfers_, kLocalSyncPeriod, stop_.get_token());
  pages_ = new PagesPresenter(this, transfers_, account, this);
  if (account_) {
    const auto changed = [this] { emit accountChanged(); };
    connect(account_, &account::MacAccount::linkedChanged, this, changed);
    connect(account_->allowance(), &account::MacAllowanceStore::stateChanged, this, changed);
    // The first refresh waits for the account's keychain read: asked before it, the store holds
    // no secret and the service's link-required answer would show on a linked computer. The loop
    // starts from the signal rather than awaiting it, so a quit before the read answers leaves no
    // coroutine suspended on it.
    if (account_->hasReadKeychain()) {
      allowanceLoop(account_, stop_.get_token());
    } else {
      connect(
          account_, &account::MacAccount::secretLoaded, this,
          [this] { allowanceLoop(account_, stop_.get_token()); }, Qt::SingleShotConnection);
    }
  }
}

TindrelWindow::~TindrelWindow() {
  stop_.request_stop();
  // The page's own request to stop browsing waits for a turn of the event loop that a closed
  // window may not see; the browse of nearby devices ends with the window.
  localNetwork_->setBrowsing(false);
}

void TindrelWindow::transfersChanged() {
  const QString sendCode = transfers_->sendCode();
  if (sendCode != lastSendCode_) {
    lastSendCode_ = sendCode;
    if (receiverCheckShown_) {
      startReceiverCheck();
    }
  }
  const QString peer = transfers_->wirelessPeerCode();
  if (peer != lastPeerCode_) {
    lastPeerCode_ = peer;
    // A peer got linked: the PIN entry is done with.
    if (!peer.isEmpty()) {
      enteringPIN_ = false;
      pinText_.clear();
      pinMessage_.clear();
      emit pinStateChanged();
    }
  }
  emit viewChanged();
}

QString TindrelWindow::headerTitle() const {
  return app::headerTitle(HeaderFacts{transfers_->hasActiveTransfer(), page_,
                                      !transfers_->wirelessPeerCode().isEmpty(),
                                      enteringPIN_ || localNetwork_->enteringPIN(),
                                      transfers_->outgoingPIN(), transfers_->pinArmed()});
}

bool TindrelWindow::showsBackButton() const {
  return app::showsBackButton(page_, transfers_->hasActiveTransfer());
}

QString TindrelWindow::routedView() const {
  return routedViewName(app::routedView(
      RouteFacts{transfers_->hasActiveTransfer(), page_, method_ == QLatin1String("Wireless"),
                 transfers_->localNetworkMode(), transfers_->wirelessRequiresPlan()}));
}

QString TindrelWindow::pageIdentity() const {
  return transfers_->hasActiveTransfer() ? transfers_->activeTransferId() : rawValue(page_);
}

bool TindrelWindow::sidebarEnabled() const { return !transfers_->hasActiveTransfer(); }

bool TindrelWindow::cableSetupEnabled() const { return !transfers_->busy(); }

bool TindrelWindow::accountLinked() const { return account_ && account_->linked(); }

QString TindrelWindow::linkPromptTitle() const { return app::linkPromptTitle(accountLinked()); }

bool TindrelWindow::planShowsPlan() const {
  return account_ &&
         planCard(account_->allowance()->state(), account_->allowance()->balanceText()).showsPlan;
}

QString TindrelWindow::planName() const {
  return account_ ? planCard(account_->allowance()->state(), account_->allowance()->balanceText())
                        .planName
                  : QString();
}

QString TindrelWindow::planBalance() const {
  return account_ ? planCard(account_->allowance()->state(), account_->allowance()->balanceText())
                        .balance
                  : QString();
}

bool TindrelWindow::allowanceNeedsLink() const {
  return account_ &&
         account_->allowance()->state().kind == account::MacAllowanceState::Kind::linkRequired;
}

QString TindrelWindow::pairingStatus() const { return statusText(receiverCheck_.status()); }

void TindrelWindow::setReceiverCheckShown(bool shown) {
  if (shown == receiverCheckShown_) {
    return;
  }
  receiverCheckShown_ = shown;
  emit receiverCheckShownChanged();
  if (shown) {
    startReceiverCheck();
  } else {
    // The status stays as it was until the next run sets it anew; the running check's answer
    // no longer counts, so it is stopped rather than left to hold a worker until its limits.
    receiverCheck_.cancel();
    transfers_->stopPeerCheck();
  }
}

void TindrelWindow::setShowingCodeQR(bool showing) { localNetwork_->setShowingCodeQR(showing); }

void TindrelWindow::startReceiverCheck() {
  const auto before = receiverCheck_.status();
  auto request = receiverCheck_.start(transfers_->sendCode().toStdString());
  publishPairingStatus(before);
  runReceiverRequest(std::move(request));
}

void TindrelWindow::runReceiverRequest(std::optional<screens::ReceiverCheck::Request> request) {
  if (!request) {
    return;
  }
  using Kind = screens::ReceiverCheck::Request::Kind;
  const QString code = QString::fromStdString(request->code);
  const bool link = request->kind == Kind::link;
  QCoro::Task<void> exchange = link ? transfers_->linkPeer(code) : transfers_->checkPeer(code);
  QCoro::Task<void> reported = receiverExchange(
      this, std::move(exchange), request->run,
      link ? &TindrelWindow::receiverLinkFinished : &TindrelWindow::receiverCheckFinished);
  Q_UNUSED(reported);
}

void TindrelWindow::receiverLinkFinished(std::uint64_t run, bool linked) {
  const auto before = receiverCheck_.status();
  auto next = receiverCheck_.linkFinished(run, linked);
  publishPairingStatus(before);
  runReceiverRequest(std::move(next));
}

void TindrelWindow::receiverCheckFinished(std::uint64_t run, bool holdsToken) {
  const auto before = receiverCheck_.status();
  receiverCheck_.checkFinished(run, holdsToken, transfers_->sendCode().toStdString());
  publishPairingStatus(before);
}

void TindrelWindow::publishPairingStatus(screens::ReceiverCheck::Status before) {
  if (receiverCheck_.status() != before) {
    emit pairingStatusChanged();
  }
}

void TindrelWindow::setMethod(const QString& method) {
  if (method == method_ || !controller::methodFromRawValue(method)) {
    return;
  }
  method_ = method;
  emit methodChanged();
  emit viewChanged();
}

void TindrelWindow::setDirection(const QString& direction) {
  if (direction == direction_ || !controller::directionFromRawValue(direction)) {
    return;
  }
  direction_ = direction;
  emit directionChanged();
}

void TindrelWindow::setEnteringPIN(bool entering) {
  if (entering == enteringPIN_) {
    return;
  }
  enteringPIN_ = entering;
  emit pinStateChanged();
  emit viewChanged();
}

void TindrelWindow::setPinText(const QString& text) {
  if (text == pinText_) {
    return;
  }
  pinText_ = text;
  emit pinStateChanged();
}

void TindrelWindow::setPinMessage(const QString& message) {
  if (message == pinMessage_) {
    return;
  }
  pinMessage_ = message;
  emit pinStateChanged();
}

void TindrelWindow::setReducedMotion(bool reduced) {
  if (reduced == reducedMotion_) {
    return;
  }
  reducedMotion_ = reduced;
  emit reducedMotionChanged();
}

void TindrelWindow::setPageValue(MacPage page) {
  if (page == page_) {
    return;
  }
  page_ = page;
  emit pageChanged();
  emit viewChanged();
}

void TindrelWindow::setPage(const QString& raw) {
  if (const auto page = pageFromRawValue(raw)) {
    setPageValue(*page);
  }
}

void TindrelWindow::showPage(const QString& raw) { setPage(raw); }

void TindrelWindow::showTransfer(const QString& method, const QString& direction) {
  transfers_->clearNotice();
  if (method != method_) {
    method_ = method;
    emit methodChanged();
    emit viewChanged();
  }
  if (direction != direction_) {
    direction_ = direction;
    emit directionChanged();
  }
  setPageValue(MacPage::transfer);
}

bool TindrelWindow::handleOpenedURL(const QString& url) {
  const auto action = openedURLAction(transfers_->busy(), transfers_->hasActiveTransfer(), url);
  if (!action) {
    return false;
  }
  showTransfer(action->wireless ? QStringLiteral("Wireless") : QStringLiteral("Cable"),
               QStringLiteral("Send"));
  transfers_->setSendCode(action->code);
  if (action->wireless) {
    localNetwork_->setPairingLinkExpanded(true);
  }
  return true;
}

void TindrelWindow::finishWelcome() {
  if (preferences_) {
    preferences_->setValue(kWelcomeKey, true);
    preferences_->sync();
  }
  if (!sawWelcome_) {
    sawWelcome_ = true;
    emit sawWelcomeChanged();
  }
}

QStringList TindrelWindow::pageRawValues() const {
  QStringList pages;
  for (MacPage page : kAllPages) {
    pages << rawValue(page);
  }
  return pages;
}

QString TindrelWindow::pageIdentifier(const QString& raw) const {
  const auto page = pageFromRawValue(raw);
  return page ? app::pageIdentifier(*page) : QString();
}

QString TindrelWindow::pageSymbol(const QString& raw) const {
  const auto page = pageFromRawValue(raw);
  return page ? app::pageSymbol(*page) : QString();
}

}  // namespace tindrel::app
