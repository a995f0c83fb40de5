/*
 * Declares the shell's port onto the transfer model, along with the facts and the function behind
 * the receive status line. Most getters are one-line reads of the model, so they return its
 * present state, and stateChanged tells listeners when to read again. Progress is the exception,
 * served from a stored snapshot with a signal of its own. Linking and checking a peer return tasks
 * that the caller awaits, and a single stop source covers the checks.
 */
#pragma once

#include <QPointer>

#include "app/ports/TransferPort.h"
#include "controller/LatestStop.h"
#include "controller/MacTransfer.h"
#include "screens/ActiveTransferView.h"

namespace tindrel::app {

// The receive status line of the sidebar and the tray, from the model's state. The transfer model
// does not publish it yet, so the shell computes it.
struct ReceiveStatusFacts {
  // Outranks all the other facts.
  bool restoreFailed = false;
  // While set, neither an incoming file nor the receive switch shows in the text.
  bool requiresPlan = false;
  // Read only when requiresPlan is set, to choose between verifying the link and asking for one.
  bool accountLinked = false;
  bool incomingFile = false;
  bool receiveEnabled = false;
  // Read only when receiving is on and no file is coming in.
  bool codeExpired = false;
};
// Depends on nothing but `facts`, so the text for a given state can be worked out without a model.
QString receiveStatusText(const ReceiveStatusFacts& facts);

// The shell's view of the real transfer model.
class MacTransferPort : public TransferPort {
  Q_OBJECT

 public:
  // `model` must not be null, as the constructor connects to it and reads it at once. The port
  // does not take ownership.
  explicit MacTransferPort(controller::MacTransfer* model, QObject* parent = nullptr);

  controller::MacTransfer* model() const { return model_; }

  bool busy() const override { return model_->isBusy(); }
  bool hasActiveTransfer() const override { return model_->hasActiveTransfer(); }
  QString activeTransferId() const override;
  bool hasNotice() const override { return model_->hasNotice(); }
  QString noticeText() const override { return model_->noticeText(); }
  bool noticeIsError() const override { return model_->noticeIsError(); }
  QString progressText() const override { return model_->progressText(); }
  QString wirelessPeerCode() const override { return model_->wirelessPeerCodeText(); }
  bool outgoingPIN() const override { return model_->hasOutgoingPIN(); }
  bool pinArmed() const override { return model_->pinArmed(); }
  QString receiveStatus() const override;
  bool wirelessReceiveEnabled() const override { return model_->wirelessReceiveEnabled(); }
  // The negation of the model's relay mode, so there is no third state.
  bool localNetworkMode() const override { return !model_->relayMode(); }
  bool wirelessRequiresPlan() const override { return model_->wirelessRequiresPlan(); }
  QString sendCode() const override { return model_->sendCode(); }
  // Empty when the model has no preview URL, since an empty URL has no local path.
  QString previewPath() const override { return model_->previewURL().toLocalFile(); }
  bool previewApplicationFailed() const override { return model_->previewApplicationFailed(); }
  QStringList restoredFiles() const override;
  QAbstractItemModel* restoredModel() const override;
  QList<controller::MacTransferRecord> records() const override { return model_->records(); }
  // Comes from the list model, not from records(), so an empty list and a list that is not ready
  // can be told apart.
  bool historyReady() const override { return model_->recordsModel()->ready(); }
  bool launchAtLogin() const override { return model_->launchAtLogin(); }
  QString loginError() const override { return model_->loginErrorText(); }

  void clearNotice() override;
  void setSendCode(const QString& code) override;
  // Has no effect while the model is busy or a plan is required.
  void setWirelessReceive(bool on) override;
  void closePreview() override;
  void openFile(const QString& path) override;
  bool hasDefaultApplication(const QString& path) const override;
  bool openInDefaultApplication(const QString& path) override;
  void revealFile(const QString& path) override;
  void revealFiles(const QStringList& paths) override;
  void saveFileAs(const QString& path) override;
  QStringList selectedFiles() const override;
  QStringList packageFiles() const override;
  QString wirelessReceiveCode() const override { return model_->wirelessReceiveCodeText(); }
  QString cableReceiveCode() const override { return model_->cableReceiveCodeText(); }
  bool stopping() const override { return model_->stopping(); }
  bool wirelessRestoreFailed() const override { return model_->wirelessRestoreFailed(); }
  QString activeMethod() const override { return model_->activeMethod(); }
  QString activeDirection() const override { return model_->activeDirection(); }
  QString activeOutcome() const override { return model_->activeOutcome(); }
  QStringList activeSourceFiles() const override;
  QDateTime activeStarted() const override;
  // Converts the snapshot in progress_, which changes only together with transferProgressChanged.
  QVariant transferProgress() const override;

  void setLaunchAtLogin(bool on) override { model_->setLaunchAtLogin(on); }
  QCoro::Task<void> syncLocalState() override;
  void readLaunchAtLogin() override;

  void chooseFiles() override { model_->chooseFiles(); }
  // Removes every selected entry with this path; if there is none, the selection is not set again.
  void removeSelectedFile(const QString& path) override;
  void pasteCode() override { model_->pasteCode(); }
  // Hands the text to the model as it is, so the wireless fallback that createPairingCode and
  // collect apply does not take part here.
  void send(const QString& method) override { model_->send(method); }
  void stopOperation() override { model_->stopOperation(); }
  void createPairingCode(const QString& method) override;
  void copyCode(const QString& code) override { model_->copyCode(code); }
  void collect(const QString& method) override;
  // Makes the same model call as collect() does for a method other than cable.
  void retryRestore() override { model_->checkForFiles(false); }
  void revealPackages() override;
  void finishTransfer() override { model_->finishTransfer(); }
  void disconnectPeer() override { model_->disconnect(); }
  // Completes without a value on success; a failure arrives as an exception where the task is
  // awaited.
  QCoro::Task<void> linkPeer(QString code) override;
  // The engine's check of the code's receiver, on the engine pool; a newer check, or the port
  // going away, stops it.
  QCoro::Task<void> checkPeer(QString code) override;
  // Ends the current check without starting another, unlike a new checkPeer call.
  void stopPeerCheck() override { peerCheckStop_.stop(); }

 private:
  // Not owned and not cleared when the model is destroyed, so the model has to outlive the use of
  // this port.
  controller::MacTransfer* model_;
  // The model's snapshot, copied once per publication and shared from then on.
  screens::SharedProgress progress_;
  // Shared by checkPeer, which renews it, and stopPeerCheck, which stops it; one check at a time
  // is therefore current.
  controller::LatestStop peerCheckStop_;
};

}  // namespace tindrel::app
