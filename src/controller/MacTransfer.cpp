/*
 * Sets the model up and takes it down, holds the state it publishes, and runs its file actions and
 * history entries. The setters store a value before they emit its signal, and stay silent when
 * nothing changed, so a handler already reads the new value. File actions go through actions_, and
 * their callbacks hold a QPointer, so an answer that comes after the model is gone does nothing. A
 * history entry is first put in the list shown and numbered, and only then written to the file.
 */
#include "controller/MacTransfer.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUuid>
#include <QVariantMap>
#include <algorithm>
#include <string_view>
#include <utility>

#include "controller/EngineWorkers.h"
#include "controller/ReceiverWatcher.h"
#include "controller/SpoolAtQuit.h"
#include "controller/files/Clipboard.h"
#include "controller/files/DesktopWorkspace.h"
#include "controller/files/QtFileDialogs.h"
#include "controller/files/SaveCopy.h"
#include "platform/Log.h"

namespace tindrel::controller {

namespace {

namespace fs = std::filesystem;

// Sets `field` and announces it only when the value changed.
template <typename T, typename Signal>
void publish(MacTransfer* model, T& field, T value, Signal signal) {
  // Also ends a loop: two handlers that set each other's property stop once the value repeats.
  if (field == value) return;
  field = std::move(value);
  emit(model->*signal)();
}

// Compares prompts by id, not by pointer, so two objects for one prompt count as the same. Two
// nulls are equal; a null and a prompt never are.
bool samePrompt(const std::shared_ptr<lan::LANPinPrompt>& a,
                const std::shared_ptr<lan::LANPinPrompt>& b) {
  if (!a || !b) return !a && !b;
  return a->id() == b->id();
}

}  // namespace

// Members are initialized in the order the class declares them, not the order written here, so
// support_ and clock_ must be declared before history_, which is built from both. The history
// keeps only a reference to the clock, so the clock must live as long as the history does. A setup
// without a quit deadline gets one of its own, limited by historySettleLimit.
MacTransfer::MacTransfer(account::MacAccount* account, std::shared_ptr<EngineBundle> engine,
                         MacTransferSetup setup, QObject* parent)
    : QObject(parent),
      mailbox_(std::make_shared<ModelMailbox>(this)),
      account_(account),
      engine_(std::move(engine)),
      support_(std::move(setup.support)),
      origin_(std::move(setup.origin)),
      clock_(setup.clock ? *setup.clock : platform::systemClock()),
      history_(std::make_shared<ActivityHistory>(support_ / ActivityHistory::kFileName, clock_)),
      quit_(setup.quit ? std::move(setup.quit)
                       : std::make_shared<QuitDeadline>(setup.historySettleLimit)),
      selected_(new TransferFileListModel(this)),
      restored_(new TransferFileListModel(this)),
      packages_(new TransferFileListModel(this)),
      records_(new TransferRecordListModel(this)),
      dialogs_(std::move(setup.dialogs)),
      workspace_(std::move(setup.workspace)),
      login_(std::move(setup.launchAtLogin)),
      clipboard_(setup.clipboard) {
  // Needs both parts. Without actions_, the two default-application methods answer false, and
  // chooseFiles, open, reveal and saveAs return at once.
  if (dialogs_ && workspace_) actions_.emplace(*dialogs_, *workspace_);
  // Stored directly, not through the setters: nobody outside can be connected to a signal of an
  // object still being built.
  wirelessRequiresPlan_ = !wirelessAllowed();
  launchAtLogin_ = login_ && login_->isEnabled();
  // The quit waits for the newest list written, within its deadline, whether the model closes
  // or the process ends with it open.
  historyWaiter_ = quit_->addWaiter(
      "the activity history",
      [history = history_](QuitDeadline::TimePoint deadline, std::string_view when) {
        // Rounded up: the wait ends at the deadline, not a part of a millisecond before it.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - QuitDeadline::Clock::now());
        // With 4.2 ms left the wait is 5 ms. A deadline already past gives a negative time, raised
        // to 0, so the newest write is still looked at and a failure still logged. The lambda
        // holds the history itself and nothing of the model.
        history->settleAndReport(std::max(left, std::chrono::milliseconds(0)), std::string(when));
      },
      QuitDeadline::Stage::save);
  // A run killed while saving leaves the next start a note of its hidden partial copies.
  quit_->copies().keepNotesIn(support_ / CopyNotes::kFolderName);
  // Comes after the waiter is registered, so a write that follows from the read already falls
  // under the quit's wait.
  startHistoryRead();
}

MacTransfer::~MacTransfer() {
  // The quit's count starts here, if it has not already: all that waits below shares it.
  const QuitDeadline::TimePoint deadline = quit_->begin();
  // Set before the steps below, so code they run can tell that the model is closing.
  closing_ = true;
  // First: from here on no worker thread can post to this object.
  mailbox_->close();
  // Only asks for the stop and does not wait for it. The work holds the engine bundle itself, so
  // it may end after the model is gone.
  if (pinTask_) pinTask_->request_stop();
  wirelessWatcher_.reset();
  wirelessProgressWatcher_.reset();
  if (running_) running_->channel->requestStop();
  // What waits in a spool whose secret the keychain refused is opened now, beside the waits
  // below and within their bound; a check that the stop above ends goes first.
  SpoolAtQuit spool(engine_);
  // An entry that ended while a long history was still being read waits for the read: take the
  // read in, so that entry is recorded and its write started, before the writes are waited for.
  finishHistoryReadBy(deadline);
  // Last, so the stops above free the workers meanwhile. The pools are never waited for at exit:
  // a quit right after an entry showed would end the process in the middle of its write. The
  // copies being saved share the deadline.
  quit_->settle("when the model closed");
  // Let go only after settle has run, because this waiter is what makes settle wait for the
  // history.
  historyWaiter_.reset();
  releaseHistoryWaiters();
  spool.finish(deadline);
}

std::unique_ptr<MacTransfer> MacTransfer::create(
    account::MacAccount* account, std::shared_ptr<platform::keychain::Keychain> keychain,
    const QString& appId, QWidget* window) {
  MacTransferSetup setup;
  setup.origin = configuredRelayOrigin();
  setup.dialogs = std::make_shared<QtFileDialogs>(window);
  setup.workspace = std::make_shared<DesktopWorkspace>();
  setup.launchAtLogin = LaunchAtLogin::forThisApplication(appId);
  // The clipboard needs a GUI application. Under a plain QCoreApplication, or with no application
  // at all, the cast gives null and the clipboard is not set.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    setup.clipboard = QGuiApplication::clipboard();
  // Must come before setup is moved from on the next line. The engine and the model get the same
  // origin and the same support folder, which is the setup's default because nothing here sets it.
  auto bundle = makeEngineBundle(setup.origin, setup.support, std::move(keychain));
  return std::make_unique<MacTransfer>(account, std::move(bundle), std::move(setup));
}

bool MacTransfer::wirelessAllowed() const {
  // A link alone is not enough: it must also be verified. A model without an account never allows
  // wireless.
  return account_ && account_->linked() && account_->linkVerified();
}

bool MacTransfer::receiveInBackground() const {
  // Read from the preferences at each call; false until the user has chosen.
  return preferences_.value(kReceiveInBackgroundKey, false).toBool();
}

// ---- derived texts

QString MacTransfer::hostedPINText() const {
  // Empty both when no prompt is hosted and when the prompt has no PIN to show.
  if (!hostedPIN_ || !hostedPIN_->displayedPIN()) return {};
  return QString::fromStdString(*hostedPIN_->displayedPIN());
}

qint64 MacTransfer::incomingWirelessBytes() const {
  return incomingWirelessFile_ ? incomingWirelessFile_->bytes : 0;
}

qint64 MacTransfer::incomingWirelessTotal() const {
  // Like the byte count above, 0 when no file is coming in, so a fraction made from the two must
  // check for a zero total first.
  return incomingWirelessFile_ ? incomingWirelessFile_->total : 0;
}

QString MacTransfer::transferPhase() const {
  return transferProgress_ ? QString::fromStdString(transferProgress_->phase) : QString();
}

double MacTransfer::transferFraction() const {
  return transferProgress_ ? transferProgress_->overallFraction() : 0.0;
}

QVariantList MacTransfer::transferFiles() const {
  // Built anew at each call, one map for each file, so a caller that needs several entries should
  // read the list once.
  QVariantList files;
  if (!transferProgress_) return files;
  for (const auto& file : transferProgress_->files) {
    QVariantMap entry;
    // The keys are plain strings that no compiler checks: one renamed here must be renamed
    // wherever the list is read.
    entry[QStringLiteral("name")] = QString::fromStdString(file.name);
    entry[QStringLiteral("phase")] = QString::fromStdString(file.phase);
    entry[QStringLiteral("completedBytes")] = static_cast<qint64>(file.completedBytes);
    entry[QStringLiteral("totalBytes")] = static_cast<qint64>(file.totalBytes);
    entry[QStringLiteral("isComplete")] = file.isComplete;
    // The key is present for each file; an empty address stands for a file not restored.
    entry[QStringLiteral("restoredFile")] =
        file.restoredFile ? fileUrl(*file.restoredFile) : QUrl();
    files.push_back(entry);
  }
  return files;
}

QString MacTransfer::activeMethod() const {
  return activeTransfer_ ? rawValue(activeTransfer_->method) : QString();
}

QString MacTransfer::activeDirection() const {
  return activeTransfer_ ? rawValue(activeTransfer_->direction) : QString();
}

QString MacTransfer::activeOutcome() const {
  // Empty without a transfer, and also while one is still running.
  return activeTransfer_ ? outcomeText(activeTransfer_->outcome) : QString();
}

// ---- setters

void MacTransfer::setSendCode(const QString& code) {
  publish(this, sendCode_, code, &MacTransfer::sendCodeChanged);
}
// None and an empty text are different values, so going from one to the other is announced. The
// same holds for the other optional texts below.
void MacTransfer::setWirelessReceiveCode(std::optional<QString> code) {
  publish(this, wirelessReceiveCode_, std::move(code), &MacTransfer::wirelessReceiveCodeChanged);
}
void MacTransfer::setWirelessPeerCode(std::optional<QString> code) {
  publish(this, wirelessPeerCode_, std::move(code), &MacTransfer::wirelessPeerCodeChanged);
}
void MacTransfer::setPinArmed(bool armed) {
  publish(this, pinArmed_, armed, &MacTransfer::pinArmedChanged);
}
void MacTransfer::setHostedPIN(std::shared_ptr<lan::LANPinPrompt> prompt) {
  // publish would compare the pointers and announce a second object for the prompt already shown.
  // Here that object is dropped and the one held stays.
  if (samePrompt(hostedPIN_, prompt)) return;
  hostedPIN_ = std::move(prompt);
  emit hostedPINChanged();
}
void MacTransfer::setWirelessReceiveEnabled(bool enabled) {
  publish(this, wirelessReceiveEnabled_, enabled, &MacTransfer::wirelessReceiveEnabledChanged);
}
void MacTransfer::setWirelessRequiresPlan(bool required) {
  publish(this, wirelessRequiresPlan_, required, &MacTransfer::wirelessRequiresPlanChanged);
}
void MacTransfer::setWirelessRestoreFailed(bool failed) {
  publish(this, wirelessRestoreFailed_, failed, &MacTransfer::wirelessRestoreFailedChanged);
}
void MacTransfer::setIncomingWirelessFile(std::optional<lan::LANIncomingProgress> progress) {
  publish(this, incomingWirelessFile_, std::move(progress),
          &MacTransfer::incomingWirelessFileChanged);
}
void MacTransfer::setWirelessCodeExpired(bool expired) {
  publish(this, wirelessCodeExpired_, expired, &MacTransfer::wirelessCodeExpiredChanged);
}
void MacTransfer::setCableReceiveCode(std::optional<QString> code) {
  publish(this, cableReceiveCode_, std::move(code), &MacTransfer::cableReceiveCodeChanged);
}
void MacTransfer::setNotice(std::optional<Notice> notice) {
  publish(this, notice_, std::move(notice), &MacTransfer::noticeChanged);
}
void MacTransfer::setProgress(std::optional<QString> text) {
  publish(this, progress_, std::move(text), &MacTransfer::progressChanged);
}
void MacTransfer::setTransferProgress(SharedTransferProgress progress) {
  if (transferProgress_ == progress) return;
  // Taken out before the signal and let go after it, so the last copy of a long file list is not
  // freed by the assignment itself.
  SharedTransferProgress replaced = std::exchange(transferProgress_, std::move(progress));
  emit transferProgressChanged();
  releaseOffGuiThread(std::move(replaced));
}
void MacTransfer::setActiveTransfer(std::optional<MacActiveTransfer> transfer) {
  // Transfers are compared member by member, so a copy that differs only in its outcome is
  // announced.
  publish(this, activeTransfer_, std::move(transfer), &MacTransfer::activeTransferChanged);
}
void MacTransfer::setOpeningPIN(bool opening) {
  publish(this, openingPIN_, opening, &MacTransfer::openingPINChanged);
}
void MacTransfer::setOutgoingPIN(std::shared_ptr<lan::LANPinPrompt> prompt) {
  if (samePrompt(outgoingPIN_, prompt)) return;
  outgoingPIN_ = std::move(prompt);
  emit outgoingPINChanged();
}
void MacTransfer::setStopping(bool stopping) {
  publish(this, stopping_, stopping, &MacTransfer::stoppingChanged);
}
void MacTransfer::setPreviewURL(const QUrl& url, bool applicationFailed) {
  // The failed mark sticks to its file: after (a, true), a call with (a, false) keeps it, while
  // (b, false) clears it. An empty address is never marked.
  const bool failed =
      !url.isEmpty() && (applicationFailed || (url == previewURL_ && previewApplicationFailed_));
  // Both comparisons need the old values, so they come before the two assignments.
  const bool urlChanged = url != previewURL_;
  const bool failedChanged = failed != previewApplicationFailed_;
  // Both set before either is announced: the preview of a failed start never shows, even for a
  // moment, the application that just failed.
  previewURL_ = url;
  previewApplicationFailed_ = failed;
  if (failedChanged) emit previewApplicationFailedChanged();
  if (urlChanged) emit previewURLChanged();
}
void MacTransfer::previewApplicationFailedFor(const QUrl& file) {
  // A failure reported late, for a file the preview has left, is ignored. The check for an empty
  // address is needed because it would equal an empty preview.
  if (file.isEmpty() || file != previewURL_) return;
  publish(this, previewApplicationFailed_, true, &MacTransfer::previewApplicationFailedChanged);
}
void MacTransfer::setSelected(QList<MacTransferFile> files) {
  selected_->setFiles(std::move(files));
}
void MacTransfer::setRestored(QList<MacTransferFile> files) {
  restored_->setFiles(std::move(files));
}
void MacTransfer::setPackages(QList<MacTransferFile> files) {
  packages_->setFiles(std::move(files));
}

void MacTransfer::setLoginError(std::optional<QString> error) {
  publish(this, loginError_, std::move(error), &MacTransfer::loginErrorChanged);
}

void MacTransfer::setLaunchAtLogin(bool on) {
  if (!login_) return;
  // A result of none clears the error of an earlier attempt. The state is then read back rather
  // than taken from the argument, so a change that failed does not show as done.
  setLoginError(login_->setEnabled(on));
  readLaunchAtLogin();
}

void MacTransfer::readLaunchAtLogin() {
  publish(this, launchAtLogin_, login_ && login_->isEnabled(), &MacTransfer::launchAtLoginChanged);
}

// ---- file actions

void MacTransfer::chooseFiles() {
  if (!actions_) return;
  QPointer<MacTransfer> self(this);
  actions_->chooseFiles([self](QList<QUrl> urls) {
    if (!self) return;
    QList<MacTransferFile> files;
    for (const QUrl& url : urls) files.push_back(MacTransferFile::fromUrl(url));
    self->setSelected(std::move(files));
    // Whatever the notice said about the earlier choice no longer holds.
    self->setNotice(std::nullopt);
  });
}

void MacTransfer::open(const QUrl& file) {
  if (!actions_) return;
  QPointer<MacTransfer> self(this);
  // The application started but gave up at once: the file shows in the preview instead, which
  // does not offer that application again.
  const OpenOutcome outcome = actions_->open(file, [self](const QUrl& failed) {
    if (self) self->setPreviewURL(failed, true);
  });
  // The notice and the preview are independent: either, both or neither may come back.
  if (outcome.notice) setNotice(Notice{outcome.notice->text, outcome.notice->isError});
  if (outcome.preview) setPreviewURL(*outcome.preview, outcome.applicationFailed);
}

bool MacTransfer::hasDefaultApplication(const QUrl& file) const {
  return actions_ && actions_->hasDefaultApplication(file);
}

bool MacTransfer::openInDefaultApplication(const QUrl& file) {
  if (!actions_) return false;
  QPointer<MacTransfer> self(this);
  // The value returned tells only how the start went. An application that gives up later is
  // reported through the callback, when the caller has long had its true.
  const auto outcome = actions_->openInDefaultApplication(file, [self, file] {
    if (self) self->previewApplicationFailedFor(file);
  });
  switch (outcome) {
    case FileActions::DefaultOpen::opened:
      return true;
    case FileActions::DefaultOpen::fileGone:
      // Emptying the preview also clears its failed mark.
      setPreviewURL(QUrl());
      setNotice(Notice{QString::fromUtf8(kFileGoneText), true});
      return false;
    case FileActions::DefaultOpen::noApplication:
    case FileActions::DefaultOpen::notStarted:
      // No notice is set here: the mark on the preview and the false returned are all that tells
      // of the failure.
      previewApplicationFailedFor(file);
      break;
  }
  return false;
}

void MacTransfer::reveal(const QList<QUrl>& files) {
  revealWith(files, RevealFailureNotice::saysNoFileManager);
}

void MacTransfer::revealPackages(const QList<QUrl>& packages) {
  revealWith(packages, RevealFailureNotice::namesTheFolder);
}

void MacTransfer::revealWith(const QList<QUrl>& files, RevealFailureNotice failureNotice) {
  if (!actions_) return;
  QPointer<MacTransfer> self(this);
  // A failure can come back at once, as the returned notice, or later through the callback; both
  // replace the model's current notice.
  const auto notice = actions_->reveal(
      files,
      [self](const FileNotice& failed) {
        if (self) self->setNotice(Notice{failed.text, failed.isError});
      },
      failureNotice);
  if (notice) setNotice(Notice{notice->text, notice->isError});
}

void MacTransfer::saveAs(const QUrl& file) {
  if (!actions_) return;
  QPointer<MacTransfer> self(this);
  // Proposes the file's own name for the copy.
  actions_->chooseSaveDestination(file, file.fileName(), [self, file](QUrl destination) {
    if (self) self->saveCopy(file, destination);
  });
}

void MacTransfer::saveCopy(const QUrl& source, const QUrl& destination) {
  QPointer<MacTransfer> self(this);
  // The task lambda is a coroutine, and its captures live in the lambda object, not in the
  // coroutine frame. The object must therefore stay alive until the task ends, since self and
  // destination are read after the await.
  startOperation(kSavingFile, std::nullopt, false, false,
                 [self, source, destination,
                  copies = quit_->sharedCopies()](OperationContext) -> QCoro::Task<void> {
                   // Runs on a worker, so it captures the two addresses and the shared copies but
                   // nothing of the model. The free function needs its full name, because the
                   // member saveCopy hides it.
                   auto copy = runOn(enginePool(), [source, destination, copies] {
                     ::tindrel::controller::saveCopy(source, destination, *copies);
                   });
                   co_await std::move(copy);
                   // Reached only when the copy succeeded: what the worker throws is rethrown at
                   // the await above. The model may have gone meanwhile.
                   if (self) self->setNotice(Notice{savedNotice(destination), false});
                 });
}

void MacTransfer::pasteCode() {
  if (!clipboard_) return;
  // A clipboard that holds no code leaves the present send code as it is.
  if (const auto code = pastedCode(*clipboard_)) setSendCode(*code);
}

// ---- history

void MacTransfer::addHistory(MacMethod method, MacDirection direction, QStringList names,
                             QList<QUrl> files) {
  // The new list is built on the entries held now, so an entry added before the history was read
  // would be written to the file without the older ones.
  waitForHistory();
  const HistoryWrite write = recordHistory(method, direction, std::move(names), std::move(files));
  // Writes on the calling thread. After a failure the entry stays in the list shown and only the
  // file lacks it, so the notice is not marked as an error.
  if (!history_->write(write.records, write.place)) setNotice(Notice{kHistoryNotSaved, false});
}

// Changes the list shown and numbers the write, but writes nothing. The caller must pass the
// result on to the history: a place that is never written would hold the quit until its deadline.
MacTransfer::HistoryWrite MacTransfer::recordHistory(MacMethod method, MacDirection direction,
                                                     QStringList names, QList<QUrl> files) {
  MacTransferRecord record{QUuid::createUuid(), now(),
                           rawValue(method),    rawValue(direction),
                           std::move(names),    std::move(files)};
  // With 100 entries already held, the result is the new one followed by the first 99.
  QList<MacTransferRecord> next = prependRecord(records_->records(), std::move(record));
  // The entry that dropped out may name half a million files.
  releaseOnWorker(records_->replaceRecords(next));
  // Numbered right after the list was replaced, on the same thread, so a later list gets a higher
  // place and an older one cannot overwrite it on disk.
  return {std::move(next), history_->nextWrite()};
}

}  // namespace tindrel::controller
