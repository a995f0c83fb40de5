#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QTimer>
#include <stop_token>

#include "app/pages/PagesPresenter.h"
#include "app/ports/LocalNetworkPort.h"
#include "app/ports/TransferPort.h"
#include "app/window/MacPage.h"
#include "screens/ReceiverCheck.h"

namespace tindrel::account {
class MacAccount;
}

namespace tindrel::app {

// The main window's view state and rules: the page, the Transfer page's method and direction,
// the PIN entry state, the welcome flag, and everything the frame shows that follows from them and
// from the models (header title, routed view, back button, sidebar enabling, plan card). Made anew
// with each window, so closing and reopening the window starts from the initial values while the
// models keep theirs. QML binds to it and calls its operations; it decides nothing itself.
class TindrelWindow : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made with its window")
  Q_PROPERTY(tindrel::app::TransferPort* transfers READ transfers CONSTANT)
  // The local-network Transfer page's model, nearby devices and PIN entry state.
  Q_PROPERTY(tindrel::app::LocalNetworkPort* localNetwork READ localNetwork CONSTANT)
  Q_PROPERTY(QString page READ pageRawValue NOTIFY pageChanged)
  // "Wireless" or "Cable"; "Send" or "Receive".
  Q_PROPERTY(QString method READ method NOTIFY methodChanged)
  Q_PROPERTY(QString direction READ direction NOTIFY directionChanged)
  Q_PROPERTY(bool enteringPIN READ enteringPIN WRITE setEnteringPIN NOTIFY pinStateChanged)
  Q_PROPERTY(QString pinText READ pinText WRITE setPinText NOTIFY pinStateChanged)
  Q_PROPERTY(QString pinMessage READ pinMessage WRITE setPinMessage NOTIFY pinStateChanged)
  Q_PROPERTY(bool sawWelcome READ sawWelcome NOTIFY sawWelcomeChanged)
  Q_PROPERTY(
      bool reducedMotion READ reducedMotion WRITE setReducedMotion NOTIFY reducedMotionChanged)
  Q_PROPERTY(QString headerTitle READ headerTitle NOTIFY viewChanged)
  Q_PROPERTY(bool showsBackButton READ showsBackButton NOTIFY viewChanged)
  Q_PROPERTY(QString routedView READ routedView NOTIFY viewChanged)
  Q_PROPERTY(QString pageIdentity READ pageIdentity NOTIFY viewChanged)
  Q_PROPERTY(bool sidebarEnabled READ sidebarEnabled NOTIFY viewChanged)
  Q_PROPERTY(bool cableSetupEnabled READ cableSetupEnabled NOTIFY viewChanged)
  Q_PROPERTY(bool accountLinked READ accountLinked NOTIFY accountChanged)
  Q_PROPERTY(QString linkPromptTitle READ linkPromptTitle NOTIFY accountChanged)
  Q_PROPERTY(bool planShowsPlan READ planShowsPlan NOTIFY accountChanged)
  Q_PROPERTY(QString planName READ planName NOTIFY accountChanged)
  Q_PROPERTY(QString planBalance READ planBalance NOTIFY accountChanged)
  // The allowance store says a device link is needed (the send pane's account gate).
  Q_PROPERTY(bool allowanceNeedsLink READ allowanceNeedsLink NOTIFY accountChanged)
  // The Home, Activity and Settings pages and their cards.
  Q_PROPERTY(tindrel::app::PagesPresenter* pages READ pages CONSTANT)
  // The send pane's receiver status while it shows: "checking", "verified", "unverified", or ""
  // for none. Set only by the receiver check, which runs while `receiverCheckShown` is true and
  // starts again whenever the send code changes.
  Q_PROPERTY(QString pairingStatus READ pairingStatus NOTIFY pairingStatusChanged)
  Q_PROPERTY(bool receiverCheckShown READ receiverCheckShown WRITE setReceiverCheckShown NOTIFY
                 receiverCheckShownChanged)
  // A code's QR popover is open: the receive card's, or the connect page's "Show my code".
  Q_PROPERTY(
      bool showingCodeQR READ showingCodeQR WRITE setShowingCodeQR NOTIFY showingCodeQRChanged)

 public:
  static inline const QString kWelcomeKey = QStringLiteral("tindrel.desktop.welcome.v2");

  // `account` may be null (no account model: the plan card offers "Account and plan").
  // `preferences` holds the welcome flag; it must outlive the window. Without `localNetwork`
  // the window shows the idle local-network page of plain values.
  TindrelWindow(TransferPort* transfers, account::MacAccount* account, QSettings* preferences,
                QObject* parent = nullptr, LocalNetworkPort* localNetwork = nullptr);
  ~TindrelWindow() override;

  TransferPort* transfers() const { return transfers_; }
  LocalNetworkPort* localNetwork() const { return localNetwork_; }
  PagesPresenter* pages() const { return pages_; }
  MacPage page() const { return page_; }
  QString pageRawValue() const { return rawValue(page_); }
  QString method() const { return method_; }
  QString direction() const { return direction_; }
  bool enteringPIN() const { return enteringPIN_; }
  QString pinText() const { return pinText_; }
  QString pinMessage() const { return pinMessage_; }
  bool sawWelcome() const { return sawWelcome_; }
  bool reducedMotion() const { return reducedMotion_; }

  QString headerTitle() const;
  bool showsBackButton() const;
  QString routedView() const;
  QString pageIdentity() const;
  bool sidebarEnabled() const;
  bool cableSetupEnabled() const;
  bool accountLinked() const;
  QString linkPromptTitle() const;
  bool planShowsPlan() const;
  QString planName() const;
  QString planBalance() const;
  bool allowanceNeedsLink() const;
  QString pairingStatus() const;
  bool receiverCheckShown() const { return receiverCheckShown_; }
  void setReceiverCheckShown(bool shown);
  bool showingCodeQR() const { return localNetwork_->showingCodeQR(); }
  void setShowingCodeQR(bool showing);

  void setEnteringPIN(bool entering);
  void setPinText(const QString& text);
  void setPinMessage(const QString& message);
  void setReducedMotion(bool reduced);

  // The pickers of the Transfer page: method or direction alone, without touching the notice.
  Q_INVOKABLE void setMethod(const QString& method);
  Q_INVOKABLE void setDirection(const QString& direction);

  // A sidebar row: the page alone, leaving notice, method and direction as they are.
  Q_INVOKABLE void setPage(const QString& rawValue);
  // Navigation from buttons; the view animates the change unless motion is reduced.
  Q_INVOKABLE void showPage(const QString& rawValue);
  // Clears the notice, sets method and direction, then shows the Transfer page.
  Q_INVOKABLE void showTransfer(const QString& method, const QString& direction);
  // A URL opened with the application; true when it was a pairing link that was taken. A
  // wireless code also opens the connect page's "Use a pairing link", so the code shows in its
  // field and, for a local-network code, links the two devices.
  Q_INVOKABLE bool handleOpenedURL(const QString& url);
  Q_INVOKABLE void finishWelcome();

  // For the sidebar rows, which QML builds from the page list.
  Q_INVOKABLE QStringList pageRawValues() const;
  Q_INVOKABLE QString pageIdentifier(const QString& rawValue) const;
  Q_INVOKABLE QString pageSymbol(const QString& rawValue) const;

 signals:
  void pageChanged();
  void methodChanged();
  void directionChanged();
  void pinStateChanged();
  void sawWelcomeChanged();
  void reducedMotionChanged();
  void viewChanged();
  void accountChanged();
  void pairingStatusChanged();
  void receiverCheckShownChanged();
  void showingCodeQRChanged();

 private:
  void transfersChanged();
  void setPageValue(MacPage page);
  // The receiver check: starts a run for the current send code, and runs what the check asks.
  void startReceiverCheck();
  void runReceiverRequest(std::optional<screens::ReceiverCheck::Request> request);
  void receiverLinkFinished(std::uint64_t run, bool linked);
  void receiverCheckFinished(std::uint64_t run, bool holdsToken);
  void publishPairingStatus(screens::ReceiverCheck::Status before);

  TransferPort* transfers_;
  LocalNetworkPort* localNetwork_;
  QPointer<account::MacAccount> account_;
  QSettings* preferences_;
  MacPage page_ = MacPage::home;
  QString method_ = QStringLiteral("Wireless");
  QString direction_ = QStringLiteral("Send");
  bool enteringPIN_ = false;
  QString pinText_;
  QString pinMessage_;
  bool sawWelcome_ = false;
  bool reducedMotion_ = false;
  QString lastPeerCode_;
  QString lastSendCode_;
  bool lastShowingCodeQR_ = false;
  // The view last routed to; a QR popover belongs to the view it opened on.
  QString lastRoutedView_;
  bool receiverCheckShown_ = false;
  screens::ReceiverCheck receiverCheck_;
  // Ends the window's allowance refresh and local-network sync when the window goes.
  std::stop_source stop_;
  PagesPresenter* pages_ = nullptr;
};

}  // namespace tindrel::app
