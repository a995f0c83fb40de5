/*
 * Builds the presenters and links that pages bind to, and passes transfer state through the rule
 * functions to QML. Reads go straight to the transfer port with nothing cached here, and its
 * `stateChanged` is forwarded as the one signal that makes bindings read again. Switch changes
 * travel the other way, to the port. The port must be non-null and outlive this object, since the
 * getters dereference it unchecked.
 */
#include "app/pages/PagesPresenter.h"

#include <QPointer>

#include "app/design/CorvalithAssets.h"
#include "app/pages/PageRules.h"
#include "app/ports/TransferPort.h"
#include "app/window/TindrelWindow.h"
#include "formats/PairLinks.h"
#include "tindrel/BuildConfig.h"

namespace tindrel::app {

PagesPresenter::PagesPresenter(TindrelWindow* window, TransferPort* transfers,
                               account::MacAccount* account, QObject* parent)
    : QObject(parent), transfers_(transfers) {
  activity_ = new ActivityPresenter(transfers, platform::systemClock(), this);
  accountCard_ = new AccountCardPresenter(account, platform::systemClock(), this);
  const QUrl productPage(QString::fromStdString(formats::productWebPageURL()));
  webLinks_ = new WebLinks(productPage, privacyPageURL(productPage), this);
  // The callbacks below may run after the window is gone; the guarded pointer then reads as null
  // instead of dangling.
  QPointer<TindrelWindow> shell(window);
  allowanceCard_ = new AllowanceCardPresenter(
      transfers, account,
      [shell] {
        if (shell) shell->showPage(rawValue(MacPage::settings));
      },
      this);
  // Without a window there is no page to follow, and the allowance card keeps its initial setting.
  if (window) {
    const auto pageChanged = [this, shell] {
      allowanceCard_->setOnSettings(shell && shell->page() == MacPage::settings);
    };
    connect(window, &TindrelWindow::pageChanged, this, pageChanged);
    // The signal reports only later changes, so the current page is applied once by hand.
    pageChanged();
  }
  connect(transfers_, &TransferPort::stateChanged, this, &PagesPresenter::transfersChanged);
}

void PagesPresenter::setClock(const platform::Clock& clock) {
  activity_->setClock(clock);
  accountCard_->setClock(clock);
}

QString PagesPresenter::recentActivityTitle() const {
  // Before the history is read, an empty record list would be shown as "No transfers yet".
  if (!transfers_->historyReady()) return historyLoadingText();
  // The `app::` qualifier is needed: inside the class the bare name finds the member function,
  // which takes no arguments.
  return app::recentActivityTitle(transfers_->records());
}

bool PagesPresenter::receiveSwitchEnabled() const {
  // The rule expects "relay configured", the opposite of local-network mode, hence the negation.
  return app::receiveSwitchEnabled(!transfers_->localNetworkMode(), transfers_->busy(),
                                   transfers_->wirelessRequiresPlan());
}

bool PagesPresenter::receiveOn() const { return transfers_->wirelessReceiveEnabled(); }

bool PagesPresenter::launchAtLogin() const { return transfers_->launchAtLogin(); }

QString PagesPresenter::loginError() const { return transfers_->loginError(); }

QString PagesPresenter::versionText() const {
  return app::versionText(QString::fromLatin1(build::kVersion));
}

int PagesPresenter::heroRadarWidth(double available, double textsWidth) const {
  return app::heroRadarWidth(available, textsWidth);
}

bool PagesPresenter::lowerBlockWide(double available) const {
  return app::lowerBlockWide(available);
}

double PagesPresenter::sideColumnWidth(double available) const {
  return app::sideColumnWidth(available);
}

void PagesPresenter::setReceive(bool on) {
  // Checked again at the moment of the call, because the state may have changed since QML last
  // read the property; a refused request is dropped silently.
  if (receiveSwitchEnabled()) {
    transfers_->setWirelessReceive(on);
  }
}

void PagesPresenter::setLaunchAtLogin(bool on) { transfers_->setLaunchAtLogin(on); }

}  // namespace tindrel::app
