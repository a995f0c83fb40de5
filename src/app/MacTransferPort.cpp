/*
 * Presents the transfer model through the TransferPort interface. Getters work out their answer
 * from the model on each call, so the port keeps no copy that could go stale. Commands go straight
 * to the model, and the model signals connected in the constructor all come out as the single
 * stateChanged, on which a listener has to read again whatever it shows.
 */
#include "app/MacTransferPort.h"

#include <QCoroTask>

#include "account/link/MacAccount.h"

namespace tindrel::app {

// The first fact that holds wins, so the order of the tests is the precedence. With requiresPlan,
// accountLinked and receiveEnabled all true, the text is "Verifying account link", not "Ready to
// receive files".
QString receiveStatusText(const ReceiveStatusFacts& facts) {
  if (facts.restoreFailed) {
    return QStringLiteral("Received files need attention");
  }
  if (facts.requiresPlan) {
    return facts.accountLinked ? QStringLiteral("Verifying account link")
                               : QStringLiteral("Link an account for Wi-Fi");
  }
  if (facts.incomingFile) {
    return QStringLiteral("Receiving an encrypted file…");
  }
  if (facts.receiveEnabled) {
    return facts.codeExpired ? QStringLiteral("Renewing the receive code…")
                             : QStringLiteral("Ready to receive files");
  }
  return QStringLiteral("Receiving is off");
}

MacTransferPort::MacTransferPort(controller::MacTransfer* model, QObject* parent)
    : TransferPort(parent), model_(model) {
  using controller::MacTransfer;
  for (auto signal :
       {&MacTransfer::busyChanged, &MacTransfer::activeTransferChanged, &MacTransfer::noticeChanged,
        &MacTransfer::progressChanged, &MacTransfer::wirelessPeerCodeChanged,
        &MacTransfer::outgoingPINChanged, &MacTransfer::pinArmedChanged,
        &MacTransfer::wirelessReceiveEnabledChanged, &MacTransfer::wirelessRequiresPlanChanged,
        &MacTransfer::wirelessRestoreFailedChanged, &MacTransfer::incomingWirelessFileChanged,
        &MacTransfer::wirelessCodeExpiredChanged, &MacTransfer::sendCodeChanged,
        &MacTransfer::previewURLChanged, &MacTransfer::launchAtLoginChanged,
        &MacTransfer::loginErrorChanged}) {
    connect(model_, signal, this, &TransferPort::stateChanged);
  }
  // Only a full reset of these two list models is passed on; row-level changes would not raise
  // stateChanged.
  connect(model_->restoredModel(), &QAbstractItemModel::modelReset, this,
          &TransferPort::stateChanged);
  connect(model_->recordsModel(), &QAbstractItemModel::modelReset, this,
          &TransferPort::stateChanged);
  // The model may have no account. Link changes matter here because receiveStatus chooses its plan
  // text by linked().
  if (model_->account()) {
    connect(model_->account(), &account::MacAccount::linkedChanged, this,
            &TransferPort::stateChanged);
  }
}

QString MacTransferPort::activeTransferId() const {
  return model_->activeTransfer() ? model_->activeTransfer()->id.toString(QUuid::WithoutBraces)
                                  : QString();
}

// The facts are filled in by position, so their order must match the fields of ReceiveStatusFacts.
// Having no account counts as not linked.
QString MacTransferPort::receiveStatus() const {
  return receiveStatusText(ReceiveStatusFacts{
      model_->wirelessRestoreFailed(), model_->wirelessRequiresPlan(),
      model_->account() && model_->account()->linked(), model_->hasIncomingWirelessFile(),
      model_->wirelessReceiveEnabled(), model_->wirelessCodeExpired()});
}

QStringList MacTransferPort::restoredFiles() const {
  QStringList paths;
  for (const auto& file : model_->restored()) {
    paths << file.url.toLocalFile();
  }
  return paths;
}

void MacTransferPort::clearNotice() { model_->setNotice(std::nullopt); }

void MacTransferPort::setSendCode(const QString& code) { model_->setSendCode(code); }

// A refused request is dropped, not queued, and that goes for switching off as well as on.
void MacTransferPort::setWirelessReceive(bool on) {
  if (model_->isBusy() || model_->wirelessRequiresPlan()) {
    return;
  }
  model_->setWirelessReceive(on, false, true);
}

void MacTransferPort::closePreview() { model_->closePreview(); }

void MacTransferPort::openFile(const QString& path) { model_->open(QUrl::fromLocalFile(path)); }

void MacTransferPort::revealFile(const QString& path) {
  model_->reveal({QUrl::fromLocalFile(path)});
}

void MacTransferPort::saveFileAs(const QString& path) { model_->saveAs(QUrl::fromLocalFile(path)); }

// A QCoro task starts at once and runs on after its Task object is gone, so this returns at the
// first suspension without waiting for the sync to end.
void MacTransferPort::syncLocalState() {
  QCoro::Task<void> sync = model_->syncLocalState();
  Q_UNUSED(sync);
}

}  // namespace tindrel::app
