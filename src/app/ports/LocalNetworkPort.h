#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractItemModel>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "lan/LANDiscoveredPeer.h"
#include "lan/LANPinPrompt.h"
#include "screens/LocalNetworkRules.h"
#include "screens/NearbyReceivers.h"
#include "screens/ReceiverCheck.h"

namespace tindrel::app {

// What the local-network Transfer page reads and calls: the model's pairing and link state, the
// window's PIN entry state (typed PIN, message, entering, QR popover), the window's nearby
// devices, and the page's actions. The rules come from screens/LocalNetworkRules; the model
// behind it is the subclass's (the transfer model in the application, plain values in tests).
//
// Lives on the GUI thread. `stateChanged` fires only when a value the page reads changed; a
// one-second tick runs while a PIN prompt is shown, for its countdown.
class LocalNetworkPort : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the application")
  // "hosted", "entering", "waiting" or "idle".
  Q_PROPERTY(QString pinState READ pinStateName NOTIFY stateChanged)
  Q_PROPERTY(bool linked READ linked NOTIFY stateChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
  Q_PROPERTY(bool codeActionsEnabled READ codeActionsEnabled NOTIFY stateChanged)
  Q_PROPERTY(QString noticeText READ noticeText NOTIFY stateChanged)
  Q_PROPERTY(bool noticeIsError READ noticeIsError NOTIFY stateChanged)
  // The hosted prompt's digits; empty without one.
  Q_PROPERTY(QString hostedPIN READ hostedPINText NOTIFY stateChanged)
  Q_PROPERTY(QString hostedCountdown READ hostedCountdown NOTIFY stateChanged)
  Q_PROPERTY(bool approveEnabled READ approveEnabled NOTIFY stateChanged)
  Q_PROPERTY(bool outgoingPIN READ hasOutgoingPrompt NOTIFY stateChanged)
  Q_PROPERTY(QString outgoingCountdown READ outgoingCountdown NOTIFY stateChanged)
  Q_PROPERTY(bool openingPIN READ openingPIN NOTIFY stateChanged)
  Q_PROPERTY(bool pairDeviceEnabled READ pairDeviceEnabled NOTIFY stateChanged)
  // Why nearby devices cannot be found on this computer; empty while they can.
  Q_PROPERTY(QString nearbyUnavailable READ nearbyUnavailableText NOTIFY stateChanged)
  // The text of the "No nearby devices" card.
  Q_PROPERTY(QString noNearbyText READ noNearbyText NOTIFY stateChanged)
  // The QR popover's code; empty while a fresh one is being made ("Preparing QR…").
  Q_PROPERTY(QString popoverCode READ popoverCode NOTIFY stateChanged)
  // One map per nearby device, in list order: id, name, supportsPIN, status.
  Q_PROPERTY(QVariantList nearbyDevices READ nearbyDevices NOTIFY stateChanged)
  Q_PROPERTY(QStringList nearbyNames READ nearbyNames NOTIFY stateChanged)
  // The nearby devices that offer PIN pairing, as nearbyDevices.
  Q_PROPERTY(QVariantList pinPeers READ pinPeers NOTIFY stateChanged)
  Q_PROPERTY(QStringList selectedFiles READ selectedFiles NOTIFY stateChanged)
  // The files received so far, newest last, as a list model (roles `localPath`, `name`, ...; a
  // `count` property) that announces its own changes, so a long list is not copied on every
  // change of state.
  Q_PROPERTY(QAbstractItemModel* restored READ restoredModel CONSTANT)
  Q_PROPERTY(QString sendCode READ sendCode NOTIFY stateChanged)
  // The typed code's receiver: "checking", "verified", "unverified" or "".
  Q_PROPERTY(QString receiverStatus READ receiverStatus NOTIFY stateChanged)
  // "Retry opening files": the last check for files failed.
  Q_PROPERTY(bool showsRetry READ restoreFailed NOTIFY stateChanged)
  Q_PROPERTY(bool incomingFile READ incomingFile NOTIFY stateChanged)
  Q_PROPERTY(double incomingFraction READ incomingFraction NOTIFY stateChanged)
  // The window's PIN entry state.
  Q_PROPERTY(QString pinText READ pinText WRITE setPinText NOTIFY stateChanged)
  Q_PROPERTY(QString pinMessage READ pinMessage NOTIFY stateChanged)
  Q_PROPERTY(bool enteringPIN READ enteringPIN NOTIFY stateChanged)
  Q_PROPERTY(bool showingCodeQR READ showingCodeQR WRITE setShowingCodeQR NOTIFY stateChanged)
  // The six digit boxes of the entry panel, and the one highlighted.
  Q_PROPERTY(QStringList pinDigits READ pinDigits NOTIFY stateChanged)
  Q_PROPERTY(int pinHighlight READ pinHighlight NOTIFY stateChanged)
  // The page wants the nearby devices: the connect page is on screen.
  Q_PROPERTY(bool browsing READ browsing WRITE setBrowsing NOTIFY stateChanged)
  // The "Use a pairing link" disclosure is open. Window state: closed each time the connect page
  // comes on screen, opened by a pairing link the application is asked to open.
  Q_PROPERTY(bool pairingLinkExpanded READ pairingLinkExpanded WRITE setPairingLinkExpanded NOTIFY
                 stateChanged)
  // The send pane inside the disclosure is on screen: it lists nearby receivers, and the receiver
  // check runs for the send code, anew whenever the code changes (a keystroke, Paste, a link).
  Q_PROPERTY(bool sendPaneShown READ sendPaneShown WRITE setSendPaneShown NOTIFY stateChanged)
  // The send pane's nearby receivers, one map per receiver in list order: id, name, chosen.
  Q_PROPERTY(QVariantList receivers READ receivers NOTIFY stateChanged)
  // The chosen receiver's name; empty while none is chosen.
  Q_PROPERTY(QString chosenReceiver READ chosenReceiverName NOTIFY stateChanged)

 public:
  using Peer = lan::LANDiscoveredPeer;
  using TimePoint = std::chrono::system_clock::time_point;

  struct Incoming {
    std::int64_t bytes = 0;
    std::int64_t total = 1;
  };

  explicit LocalNetworkPort(QObject* parent = nullptr);
  ~LocalNetworkPort() override;

  // ---- the model, as the subclass holds it
  virtual bool busy() const = 0;
  virtual QString wirelessPeerCode() const = 0;
  virtual bool openingPIN() const = 0;
  virtual bool pinArmed() const = 0;
  virtual QString wirelessReceiveCode() const = 0;
  virtual bool wirelessReceiveEnabled() const = 0;
  virtual bool wirelessCodeExpired() const = 0;
  virtual QString noticeText() const = 0;
  virtual bool noticeIsError() const = 0;
  virtual QStringList selectedFiles() const = 0;
  virtual QAbstractItemModel* restoredModel() const = 0;
  virtual QString sendCode() const = 0;
  virtual std::optional<Incoming> incoming() const = 0;
  virtual bool restoreFailed() const = 0;
  virtual std::shared_ptr<lan::LANPinPrompt> hostedPrompt() const = 0;
  virtual std::shared_ptr<lan::LANPinPrompt> outgoingPrompt() const = 0;
  // The clock the prompts' deadlines are measured on.
  virtual TimePoint now() const = 0;
  // Whether the system's mDNS service lets this computer advertise and browse.
  virtual platform::dnssd::Availability nearbyAvailability() const = 0;

  // ---- derived values the page shows
  screens::PinState pinState() const;
  QString pinStateName() const;
  bool linked() const { return !wirelessPeerCode().isEmpty(); }
  bool codeActionsEnabled() const { return screens::codeActionsEnabled(busy()); }
  QString hostedPINText() const;
  QString hostedCountdown() const;
  bool approveEnabled() const;
  bool hasOutgoingPrompt() const { return outgoingPrompt() != nullptr; }
  QString outgoingCountdown() const;
  bool pairDeviceEnabled() const;
  QString nearbyUnavailableText() const;
  QString noNearbyText() const;
  QString popoverCode() const;
  const std::vector<Peer>& nearby() const;
  QVariantList nearbyDevices() const;
  QStringList nearbyNames() const;
  QVariantList pinPeers() const;
  bool incomingFile() const { return incoming().has_value(); }
  double incomingFraction() const;
  QStringList pinDigits() const;
  QString receiverStatus() const;
  int pinHighlight() const;

  // ---- the window's PIN entry state
  QString pinText() const { return pinText_; }
  QString pinMessage() const { return pinMessage_; }
  bool enteringPIN() const { return enteringPIN_; }
  bool showingCodeQR() const { return showingCodeQR_; }
  bool browsing() const { return consumer_.has_value(); }
  bool pairingLinkExpanded() const { return pairingLinkExpanded_; }
  bool sendPaneShown() const { return paneConsumer_.has_value(); }
  QVariantList receivers() const;
  QString chosenReceiverName() const;
  // Keeps only the first six ASCII digits.
  void setPinText(const QString& text);
  void setShowingCodeQR(bool showing);
  // Off also closes the pairing-link disclosure: the connect page left the screen.
  void setBrowsing(bool on);
  void setPairingLinkExpanded(bool expanded);
  void setSendPaneShown(bool shown);
  // A new window starts from the initial PIN entry state.
  Q_INVOKABLE void resetWindowState();

  // ---- the page's actions
  // Opens the PIN entry; with a device's id, also starts pairing with it.
  Q_INVOKABLE void beginPINEntry(const QString& peerID = QString());
  Q_INVOKABLE void deviceTapped(const QString& peerID);
  Q_INVOKABLE void showMyCode();
  // The popover's "Pair with a six-digit PIN".
  Q_INVOKABLE void pairWithPIN();
  Q_INVOKABLE void leavePINEntry();
  // Leaves the PIN states for the connect page with its pairing-link pane open: the road that
  // needs no nearby discovery.
  Q_INVOKABLE void usePairingLink();
  Q_INVOKABLE void submitPIN();
  Q_INVOKABLE void pastePIN();
  Q_INVOKABLE void pairWithPeer(const QString& peerID);
  Q_INVOKABLE void approveConnection();
  Q_INVOKABLE void cancelIncomingFile();
  // The pairing-link field changed: keeps the code. Like any change of the code while the send
  // pane shows, a local-network code then links the two devices at once.
  Q_INVOKABLE void editSendCode(const QString& code);
  // Marks a nearby receiver of the send pane as the one whose code the user copies.
  Q_INVOKABLE void chooseReceiver(const QString& peerID);
  // Checks for the received files again, not quietly.
  Q_INVOKABLE virtual void retryOpening() = 0;
  Q_INVOKABLE virtual void chooseFiles() = 0;
  Q_INVOKABLE virtual void sendFiles() = 0;
  Q_INVOKABLE virtual void removeSelectedFile(const QString& path) = 0;
  Q_INVOKABLE virtual void disconnectPeer() = 0;
  Q_INVOKABLE virtual void setSendCode(const QString& code) = 0;
  Q_INVOKABLE virtual void pasteSendCode() = 0;
  Q_INVOKABLE virtual void openFile(const QString& path) = 0;
  Q_INVOKABLE virtual void revealFile(const QString& path) = 0;
  Q_INVOKABLE virtual void saveFileAs(const QString& path) = 0;

  // The window's browse hands every list it delivers here, on the GUI thread.
  void deliverNearby(const std::vector<Peer>& peers);
  // The window's one browse, for the other views that list nearby receivers (the send pane):
  // each joins for a list of its own, and nearbyChanged tells when the lists may have changed.
  screens::NearbyReceivers& nearbyReceivers() { return nearby_; }

 signals:
  void stateChanged();
  void nearbyChanged();

 protected:
  // ---- the model's operations, as the subclass runs them
  virtual void createWirelessCode() = 0;
  virtual void armPIN() = 0;
  virtual void startPINPairing(const Peer& peer) = 0;
  virtual void cancelPIN() = 0;
  virtual void cancelIncoming(const QString& receiveCode) = 0;
  virtual QString clipboardText() const = 0;
  // The one browse of nearby devices: started as the first consumer joins, stopped as the last
  // leaves.
  virtual void startBrowse() = 0;
  virtual void stopBrowse() = 0;

  // The receiver check's exchanges; each reports its end through linkFinished or checkFinished
  // with its run.
  virtual void startLink(const QString& code, std::uint64_t run) = 0;
  virtual void startCheck(const QString& code, std::uint64_t run) = 0;
  void linkFinished(std::uint64_t run, bool linked);
  void checkFinished(std::uint64_t run, bool holdsToken);

  // The subclass calls this after any change of the model's values.
  void modelChanged();

 private:
  struct Shown;
  Shown snapshot() const;
  void announce();
  void setPinMessage(QString message);
  // Closes the connect page's QR popover once its code can no longer come. Looked at on the
  // next turn of the event loop, when the model has settled: an operation that ends starts the
  // work deferred behind it (the check, then the renewal that makes the code) in the same turn.
  void followCodeWait();
  const Peer* findNearby(const QString& peerID) const;
  void runCheck(const std::optional<screens::ReceiverCheck::Request>& request);
  // A new run of the receiver check for the present send code.
  void startCheckRun();

  screens::NearbyReceivers nearby_;
  screens::ReceiverCheck check_;
  std::optional<screens::NearbyReceivers::ConsumerId> consumer_;
  std::optional<screens::NearbyReceivers::ConsumerId> paneConsumer_;
  QString pinText_;
  QString pinMessage_;
  bool enteringPIN_ = false;
  bool showingCodeQR_ = false;
  bool codeWaitQueued_ = false;
  bool pairingLinkExpanded_ = false;
  // The send pane came on screen and its first run of the check has not started yet.
  bool paneRunDue_ = false;
  QString lastPeerCode_;
  QString lastSendCode_;
  QTimer tick_;
  std::unique_ptr<Shown> shown_;
};

}  // namespace tindrel::app
