/*
 * Keeps the state in values_; setters edit a copy and pass it to setValues(), which compares,
 * stores, rebuilds the restored rows and progress snapshot, and signals last. Requested actions
 * are logged, some of them changing values as well. Syncs and peer calls are coroutines that wait
 * on promises held here until holdSyncs(false), answerPeerCall() or the destructor finishes them.
 */
#include "app/ports/PlainTransferPort.h"

#include <QCoroFuture>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <stdexcept>

#include "app/ports/PathRows.h"

namespace tindrel::app {

PlainTransferPort::PlainTransferPort(QObject* parent)
    : TransferPort(parent), restored_(new controller::TransferFileListModel(this)) {}

PlainTransferPort::~PlainTransferPort() {
  holdSyncs(false);
  for (auto& call : peerCalls_) {
    // The waiting peerCall() reads a bool from its future, so a result must be there before
    // finish(); false makes it throw.
    call.answer->addResult(false);
    call.answer->finish();
  }
}

void PlainTransferPort::setValues(const Values& values) {
  if (values == values_) {
    return;
  }
  // Compared before values_ is overwritten; afterwards the maps would be equal and the snapshot
  // would stay stale.
  const bool progressChanged = values.transferProgress != values_.transferProgress;
  values_ = values;
  showPaths(*restored_, values_.restoredFiles);
  if (progressChanged) {
    auto snapshot = screens::progressFromMap(values_.transferProgress);
    progress_ = snapshot
                    ? std::make_shared<const formats::TindrelTransferProgress>(std::move(*snapshot))
                    : nullptr;
  }
  emit stateChanged();
  if (progressChanged) {
    emit transferProgressChanged();
  }
}

QVariant PlainTransferPort::transferProgress() const { return screens::progressValue(progress_); }

void PlainTransferPort::record(const QString& name, const QString& argument) {
  requests_ << (argument.isEmpty() ? name : name + QLatin1Char(' ') + argument);
}

void PlainTransferPort::removeSelectedFile(const QString& path) {
  record(QStringLiteral("removeSelectedFile"), path);
  Values next = values_;
  next.selectedFiles.removeAll(path);
  setValues(next);
}

void PlainTransferPort::stopOperation() {
  record(QStringLiteral("stopOperation"));
  // An idle stop is logged but changes nothing. Otherwise busy stays true, and a repeated stop
  // finds equal values and signals nothing.
  if (!values_.busy) {
    return;
  }
  Values next = values_;
  next.stopping = true;
  setValues(next);
}

void PlainTransferPort::createPairingCode(const QString& method) {
  record(QStringLiteral("createPairingCode"), method);
}

void PlainTransferPort::finishTransfer() {
  record(QStringLiteral("finishTransfer"));
  if (values_.busy) {
    return;
  }
  Values next = values_;
  next.activeTransfer = false;
  next.activeTransferId.clear();
  next.activeOutcome.clear();
  next.activeSourceFiles.clear();
  // Emptying a filled map also makes setValues() rebuild the snapshot and emit
  // transferProgressChanged().
  next.transferProgress.clear();
  setValues(next);
}

QCoro::Task<void> PlainTransferPort::linkPeer(QString code) {
  return peerCall(QStringLiteral("link ") + code);
}

QCoro::Task<void> PlainTransferPort::checkPeer(QString code) {
  return peerCall(QStringLiteral("check ") + code);
}

QCoro::Task<void> PlainTransferPort::syncLocalState() {
  ++syncsStarted_;
  if (!syncsHeld_) {
    co_return;
  }
  // Syncs held at the same time share one promise, so a single finish() releases them together.
  if (!syncRelease_) {
    syncRelease_ = std::make_shared<QPromise<void>>();
    syncRelease_->start();
  }
  // Only the future is touched after the wait: the port may be gone by then.
  QFuture<void> released = syncRelease_->future();
  co_await released;
}

void PlainTransferPort::holdSyncs(bool held) {
  syncsHeld_ = held;
  if (!held && syncRelease_) {
    syncRelease_->finish();
    // Dropped so that the next hold starts with an unfinished promise.
    syncRelease_.reset();
  }
}

// The text is taken by value because the coroutine can outlive its caller's argument.
QCoro::Task<void> PlainTransferPort::peerCall(QString text) {
  auto answer = std::make_shared<QPromise<bool>>();
  answer->start();
  QFuture<bool> answered = answer->future();
  peerCalls_.push_back(PeerCall{std::move(text), answer});
  emit peerCallsChanged();
  // Only the future is touched after the wait: the port may be gone by then.
  const bool succeeded = co_await answered;
  if (!succeeded) {
    throw std::runtime_error("the receiver did not answer");
  }
}

QStringList PlainTransferPort::peerCalls() const {
  QStringList calls;
  for (const auto& call : peerCalls_) {
    calls << call.text;
  }
  return calls;
}

void PlainTransferPort::answerPeerCall(int index, bool succeeded) {
  if (index < 0 || index >= peerCalls_.size()) {
    return;
  }
  // Removed before the signal and the answer, so listeners see the shortened list and no call is
  // answered twice.
  const PeerCall call = peerCalls_.takeAt(index);
  emit peerCallsChanged();
  call.answer->addResult(succeeded);
  call.answer->finish();
}

void PlainTransferPort::stopPeerCheck() {
  ++peerCheckStops_;
  // Runs backwards because answering removes the entry: with "check A", "link B", "check C",
  // indexes 2 and 0 go and "link B" keeps waiting.
  for (qsizetype index = peerCalls_.size() - 1; index >= 0; --index) {
    if (peerCalls_[index].text.startsWith(QStringLiteral("check "))) {
      answerPeerCall(int(index), false);
    }
  }
}

void PlainTransferPort::clearNotice() {
  Values next = values_;
  next.hasNotice = false;
  next.noticeText.clear();
  next.noticeIsError = false;
  setValues(next);
}

void PlainTransferPort::setSendCode(const QString& code) {
  Values next = values_;
  next.sendCode = code;
  setValues(next);
}

void PlainTransferPort::setWirelessReceive(bool on) {
  // wirelessRequiresPlan starts out true, so the switch has no effect until a test clears it.
  if (values_.busy || values_.wirelessRequiresPlan) {
    return;
  }
  Values next = values_;
  next.wirelessReceiveEnabled = on;
  setValues(next);
}

void PlainTransferPort::setLaunchAtLogin(bool on) {
  Values next = values_;
  next.launchAtLogin = on;
  next.loginError.clear();
  setValues(next);
}

void PlainTransferPort::closePreview() {
  Values next = values_;
  next.previewPath.clear();
  next.previewApplicationFailed = false;
  setValues(next);
}

void PlainTransferPort::openFile(const QString& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool PlainTransferPort::openInDefaultApplication(const QString& path) {
  record(QStringLiteral("openInDefaultApplication"), path);
  if (hasDefaultApplication(path)) return true;
  // The failure flag belongs to the previewed file; failing to open another path leaves it alone.
  if (path == values_.previewPath) {
    Values next = values_;
    next.previewApplicationFailed = true;
    setValues(next);
  }
  return false;
}

void PlainTransferPort::revealFile(const QString& path) {
  // Opens the containing folder: "/home/a/b.txt" opens "/home/a".
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

void PlainTransferPort::saveFileAs(const QString& path) {
  record(QStringLiteral("saveFileAs"), path);
}

}  // namespace tindrel::app
