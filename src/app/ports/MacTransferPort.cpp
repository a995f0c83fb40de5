/*
 * Gives the shell one view of the transfer model by forwarding calls and merging many model
 * signals into a single stateChanged. Progress has its own path: a shared snapshot is stored in
 * progress_ first and announced by transferProgressChanged afterwards. Method names that arrive as
 * text pass through methodOf where this code has to choose by them. The model is used without null
 * checks, so it must be alive whenever the port is called.
 */
#include "app/ports/MacTransferPort.h"

#include <QCoroTask>

#include "account/link/MacAccount.h"
#include "screens/ActiveTransferView.h"

namespace tindrel::app {

// The first matching fact wins, so the order of the tests is the priority. With requiresPlan,
// accountLinked and incomingFile all true the result is "Verifying account link": the plan is
// tested before the incoming file.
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
  // An expired code counts only while receiving is on; with receiving off, the line says so
  // whatever codeExpired holds.
  if (facts.receiveEnabled) {
    return facts.codeExpired ? QStringLiteral("Renewing the receive code…")
                             : QStringLiteral("Ready to receive files");
  }
  return QStringLiteral("Receiving is off");
}

MacTransferPort::MacTransferPort(controller::MacTransfer* model, QObject* parent)
    : TransferPort(parent), model_(model) {
  using controller::MacTransfer;
  // These signals share one signature, which lets them form a single list. A getter whose value
  // changes without a signal connected here would leave listeners with an old value.
  for (auto signal :
       {&MacTransfer::busyChanged, &MacTransfer::activeTransferChanged, &MacTransfer::noticeChanged,
        &MacTransfer::progressChanged, &MacTransfer::wirelessPeerCodeChanged,
        &MacTransfer::outgoingPINChanged, &MacTransfer::pinArmedChanged,
        &MacTransfer::wirelessReceiveEnabledChanged, &MacTransfer::wirelessRequiresPlanChanged,
        &MacTransfer::wirelessRestoreFailedChanged, &MacTransfer::incomingWirelessFileChanged,
        &MacTransfer::wirelessCodeExpiredChanged, &MacTransfer::sendCodeChanged,
        &MacTransfer::previewURLChanged, &MacTransfer::previewApplicationFailedChanged,
        &MacTransfer::launchAtLoginChanged,
        &MacTransfer::loginErrorChanged, &MacTransfer::wirelessReceiveCodeChanged,
        &MacTransfer::cableReceiveCodeChanged, &MacTransfer::stoppingChanged}) {
    connect(model_, signal, this, &TransferPort::stateChanged);
  }
  // The model's snapshot is shared, never copied: a check over a large listing would otherwise
  // copy every entry on the GUI thread for each report. The port lets go of the old one while the
  // model announces the new one, so the model's hand-off frees it off the GUI thread.
  const auto takeProgress = [this] { progress_ = model_->transferProgress(); };
  // Taken before the connection, so transferProgress() has the current snapshot even if no change
  // is announced later.
  takeProgress();
  // The snapshot is replaced before the signal goes out, because a listener may call
  // transferProgress() from its slot and must find the new one.
  connect(model_, &MacTransfer::transferProgressChanged, this, [this, takeProgress] {
    takeProgress();
    emit transferProgressChanged();
  });
  // The restored list reaches QML as the model's own list model, which announces itself.
  for (auto* files : {model_->selectedModel(), model_->packagesModel()}) {
    // Only a full reset is passed on; single row changes in these lists do not raise stateChanged
    // through this connection.
    connect(files, &QAbstractItemModel::modelReset, this, &TransferPort::stateChanged);
  }
  connect(model_->recordsModel(), &QAbstractItemModel::modelReset, this,
          &TransferPort::stateChanged);
  // historyReady() reads this flag, which can change without a reset of the list.
  connect(model_->recordsModel(), &controller::TransferRecordListModel::readyChanged, this,
          &TransferPort::stateChanged);
  // receiveStatus() depends on the link state. The account is looked up once, so it has to be
  // present in the model at construction for its changes to be passed on.
  if (model_->account()) {
    connect(model_->account(), &account::MacAccount::linkedChanged, this,
            &TransferPort::stateChanged);
  }
}

QString MacTransferPort::activeTransferId() const {
  return model_->activeTransfer() ? model_->activeTransfer()->id.toString(QUuid::WithoutBraces)
                                  : QString();
}

// The facts are filled in by position and all six are bools, so swapping two would compile
// silently. Keep this order equal to the fields of ReceiveStatusFacts.
QString MacTransferPort::receiveStatus() const {
  return receiveStatusText(ReceiveStatusFacts{
      model_->wirelessRestoreFailed(), model_->wirelessRequiresPlan(),
      model_->account() && model_->account()->linked(), model_->hasIncomingWirelessFile(),
      model_->wirelessReceiveEnabled(), model_->wirelessCodeExpired()});
}

namespace {

// Keeps order and duplicates; a URL that is not a local file becomes an empty string.
QStringList paths(const QList<controller::MacTransferFile>& files) {
  QStringList result;
  for (const auto& file : files) {
    result << file.url.toLocalFile();
  }
  return result;
}

// Text that names no known method counts as wireless, so callers get a usable value and no error.
controller::MacMethod methodOf(const QString& raw) {
  return controller::methodFromRawValue(raw).value_or(controller::MacMethod::wireless);
}

}  // namespace

QStringList MacTransferPort::restoredFiles() const { return paths(model_->restored()); }

QAbstractItemModel* MacTransferPort::restoredModel() const { return model_->restoredModel(); }

QStringList MacTransferPort::selectedFiles() const { return paths(model_->selected()); }

QStringList MacTransferPort::packageFiles() const { return paths(model_->packages()); }

QStringList MacTransferPort::activeSourceFiles() const {
  return model_->activeTransfer() ? paths(model_->activeTransfer()->files) : QStringList();
}

QDateTime MacTransferPort::activeStarted() const {
  if (!model_->activeTransfer()) {
    return {};
  }
  return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            model_->activeTransfer()->started.time_since_epoch())
                                            .count());
}

// Built from the stored snapshot, not from the model, so the value stays the same between two
// announcements.
QVariant MacTransferPort::transferProgress() const { return screens::progressValue(progress_); }

void MacTransferPort::removeSelectedFile(const QString& path) {
  QList<controller::MacTransferFile> kept;
  for (const auto& file : model_->selected()) {
    if (file.url.toLocalFile() != path) {
      kept.push_back(file);
    }
  }
  // The sizes differ only if an entry was dropped. An unknown path thus leaves the selection alone
  // and sets nothing.
  if (kept.size() != model_->selected().size()) {
    model_->setSelected(std::move(kept));
  }
}

void MacTransferPort::createPairingCode(const QString& method) {
  model_->createPairingCode(methodOf(method));
}

// Only the cable method opens packages; anything else, unknown text included, checks for wireless
// files through the fallback in methodOf.
void MacTransferPort::collect(const QString& method) {
  if (methodOf(method) == controller::MacMethod::cable) {
    model_->openPackages();
  } else {
    model_->checkForFiles(false);
  }
}

void MacTransferPort::revealPackages() {
  QList<QUrl> urls;
  for (const auto& file : model_->packages()) {
    urls.push_back(file.url);
  }
  model_->revealPackages(urls);
}

// An exception from the model passes through the co_await to whoever awaits this task.
QCoro::Task<void> MacTransferPort::linkPeer(QString code) {
  QCoro::Task<void> link = model_->linkPeer(std::move(code));
  co_await link;
}

// Renewing the stop source ends the check before this one. As in linkPeer, failures reach the
// awaiting caller as exceptions.
QCoro::Task<void> MacTransferPort::checkPeer(QString code) {
  QCoro::Task<void> check = model_->checkPeer(std::move(code), peerCheckStop_.renew());
  co_await check;
}

void MacTransferPort::clearNotice() { model_->setNotice(std::nullopt); }

void MacTransferPort::setSendCode(const QString& code) { model_->setSendCode(code); }

// While the model is busy or a plan is required, the request is dropped without a notice, for
// switching off as well as on. A switch in the interface must therefore read the state back
// instead of assuming that the change took effect.
void MacTransferPort::setWirelessReceive(bool on) {
  if (model_->isBusy() || model_->wirelessRequiresPlan()) {
    return;
  }
  model_->setWirelessReceive(on, false, true);
}

void MacTransferPort::closePreview() { model_->closePreview(); }

void MacTransferPort::openFile(const QString& path) { model_->open(QUrl::fromLocalFile(path)); }

bool MacTransferPort::hasDefaultApplication(const QString& path) const {
  return model_->hasDefaultApplication(QUrl::fromLocalFile(path));
}

bool MacTransferPort::openInDefaultApplication(const QString& path) {
  return model_->openInDefaultApplication(QUrl::fromLocalFile(path));
}

void MacTransferPort::revealFile(const QString& path) {
  model_->reveal({QUrl::fromLocalFile(path)});
}

void MacTransferPort::revealFiles(const QStringList& paths) {
  QList<QUrl> urls;
  for (const QString& path : paths) {
    urls.push_back(QUrl::fromLocalFile(path));
  }
  model_->reveal(urls);
}

void MacTransferPort::saveFileAs(const QString& path) { model_->saveAs(QUrl::fromLocalFile(path)); }

// Nothing after the wait touches the port or the model, so the coroutine can finish even if the
// port has gone in the meantime.
QCoro::Task<void> MacTransferPort::syncLocalState() {
  QPointer<controller::MacTransfer> model(model_);
  if (model) {
    QCoro::Task<void> sync = model->syncLocalState();
    co_await std::move(sync);
  }
}

void MacTransferPort::readLaunchAtLogin() { model_->readLaunchAtLogin(); }

}  // namespace tindrel::app
