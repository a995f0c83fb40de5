#include "controller/MacTransfer.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <QSet>
#include <QUuid>
#include <QVariantMap>
#include <algorithm>
#include <exception>
#include <utility>

#include "controller/EngineWorkers.h"
#include "controller/ReceiverWatcher.h"
#include "controller/UserText.h"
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
  if (field == value) return;
  field = std::move(value);
  emit(model->*signal)();
}

bool samePrompt(const std::shared_ptr<lan::LANPinPrompt>& a,
                const std::shared_ptr<lan::LANPinPrompt>& b) {
  if (!a || !b) return !a && !b;
  return a->id() == b->id();
}

void logController(const std::string& message) {
  platform::log(platform::LogCategory::controller, platform::LogLevel::info, message);
}

}  // namespace

MacTransfer::MacTransfer(account::MacAccount* account, std::shared_ptr<EngineBundle> engine,
                         MacTransferSetup setup, QObject* parent)
    : QObject(parent),
      mailbox_(std::make_shared<ModelMailbox>(this)),
      account_(account),
      engine_(std::move(engine)),
      support_(std::move(setup.support)),
      origin_(std::move(setup.origin)),
      clock_(setup.clock ? *setup.clock : platform::systemClock()),
      history_(support_ / ActivityHistory::kFileName, clock_),
      selected_(new TransferFileListModel(this)),
      restored_(new TransferFileListModel(this)),
      packages_(new TransferFileListModel(this)),
      records_(new TransferRecordListModel(this)),
      dialogs_(std::move(setup.dialogs)),
      workspace_(std::move(setup.workspace)),
      login_(std::move(setup.launchAtLogin)),
      clipboard_(setup.clipboard) {
  if (dialogs_ && workspace_) actions_.emplace(*dialogs_, *workspace_);
  wirelessRequiresPlan_ = !wirelessAllowed();
  launchAtLogin_ = login_ && login_->isEnabled();
  records_->setRecords(history_.read());
}

MacTransfer::~MacTransfer() {
  // First: from here on no worker thread can post to this object.
  mailbox_->close();
  if (pinTask_) pinTask_->request_stop();
  wirelessWatcher_.reset();
  wirelessProgressWatcher_.reset();
  if (running_) running_->channel->requestStop();
}

std::unique_ptr<MacTransfer> MacTransfer::create(
    account::MacAccount* account, std::shared_ptr<platform::keychain::Keychain> keychain,
    const QString& appId, QWidget* window) {
  MacTransferSetup setup;
  setup.origin = configuredRelayOrigin();
  setup.dialogs = std::make_shared<QtFileDialogs>(window);
  setup.workspace = std::make_shared<DesktopWorkspace>();
  setup.launchAtLogin = LaunchAtLogin::forThisApplication(appId);
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    setup.clipboard = QGuiApplication::clipboard();
  auto bundle = makeEngineBundle(setup.origin, setup.support, std::move(keychain));
  return std::make_unique<MacTransfer>(account, std::move(bundle), std::move(setup));
}

bool MacTransfer::wirelessAllowed() const {
  return account_ && account_->linked() && account_->linkVerified();
}

bool MacTransfer::receiveInBackground() const {
  return preferences_.value(kReceiveInBackgroundKey, false).toBool();
}

// ---- derived texts

QString MacTransfer::hostedPINText() const {
  if (!hostedPIN_ || !hostedPIN_->displayedPIN()) return {};
  return QString::fromStdString(*hostedPIN_->displayedPIN());
}

qint64 MacTransfer::incomingWirelessBytes() const {
  return incomingWirelessFile_ ? incomingWirelessFile_->bytes : 0;
}

qint64 MacTransfer::incomingWirelessTotal() const {
  return incomingWirelessFile_ ? incomingWirelessFile_->total : 0;
}

QString MacTransfer::transferPhase() const {
  return transferProgress_ ? QString::fromStdString(transferProgress_->phase) : QString();
}

double MacTransfer::transferFraction() const {
  return transferProgress_ ? transferProgress_->overallFraction() : 0.0;
}

QVariantList MacTransfer::transferFiles() const {
  QVariantList files;
  if (!transferProgress_) return files;
  for (const auto& file : transferProgress_->files) {
    QVariantMap entry;
    entry[QStringLiteral("name")] = QString::fromStdString(file.name);
    entry[QStringLiteral("phase")] = QString::fromStdString(file.phase);
    entry[QStringLiteral("completedBytes")] = static_cast<qint64>(file.completedBytes);
    entry[QStringLiteral("totalBytes")] = static_cast<qint64>(file.totalBytes);
    entry[QStringLiteral("isComplete")] = file.isComplete;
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
  return activeTransfer_ ? outcomeText(activeTransfer_->outcome) : QString();
}

// ---- setters

void MacTransfer::setSendCode(const QString& code) {
  publish(this, sendCode_, code, &MacTransfer::sendCodeChanged);
}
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
void MacTransfer::setTransferProgress(std::optional<formats::TindrelTransferProgress> progress) {
  publish(this, transferProgress_, std::move(progress), &MacTransfer::transferProgressChanged);
}
void MacTransfer::setActiveTransfer(std::optional<MacActiveTransfer> transfer) {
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
void MacTransfer::setPreviewURL(const QUrl& url) {
  publish(this, previewURL_, url, &MacTransfer::previewURLChanged);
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
  const OpenOutcome outcome = actions_->open(file);
  if (outcome.notice) setNotice(Notice{outcome.notice->text, outcome.notice->isError});
  if (outcome.preview) setPreviewURL(*outcome.preview);
}

void MacTransfer::reveal(const QList<QUrl>& files) {
  if (!actions_) return;
  QPointer<MacTransfer> self(this);
  const auto notice = actions_->reveal(files, [self](const FileNotice& failed) {
    if (self) self->setNotice(Notice{failed.text, failed.isError});
  });
  if (notice) setNotice(Notice{notice->text, notice->isError});
}

void MacTransfer::saveAs(const QUrl& file) {
  if (!actions_) return;
  QPointer<MacTransfer> self(this);
  actions_->chooseSaveDestination(file, file.fileName(), [self, file](QUrl destination) {
    if (self) self->saveCopy(file, destination);
  });
}

void MacTransfer::saveCopy(const QUrl& source, const QUrl& destination) {
  QPointer<MacTransfer> self(this);
  startOperation(kSavingFile, std::nullopt, false, false,
                 [self, source, destination](OperationContext) -> QCoro::Task<void> {
                   auto copy = runOn(enginePool(), [source, destination] {
                     ::tindrel::controller::saveCopy(source, destination);
                   });
                   co_await std::move(copy);
                   if (self) self->setNotice(Notice{savedNotice(destination), false});
                 });
}

void MacTransfer::pasteCode() {
  if (!clipboard_) return;
  if (const auto code = pastedCode(*clipboard_)) setSendCode(*code);
}

// ---- history

void MacTransfer::addHistory(MacMethod method, MacDirection direction, QStringList names,
                             QList<QUrl> files) {
  MacTransferRecord record{QUuid::createUuid(), now(),
                           rawValue(method),    rawValue(direction),
                           std::move(names),    std::move(files)};
  records_->setRecords(prependRecord(records_->records(), std::move(record)));
  if (!history_.write(records_->records())) setNotice(Notice{kHistoryNotSaved, false});
}

// ---- polling

QCoro::Task<void> MacTransfer::load() {
  if (didLoad_) co_return;
  didLoad_ = true;
  QPointer<MacTransfer> self(this);
  const auto bundle = engine_;
  const bool relay = relayMode();
  struct Codes {
    std::optional<std::string> cable;
    std::optional<std::string> wireless;
  };
  Codes codes;
  try {
    auto read = runOn(queryPool(), [bundle, relay] {
      Codes found;
      found.cable = bundle->core().currentReceiveCode(false);
      if (relay) found.wireless = bundle->core().currentReceiveCode(true);
      return found;
    });
    codes = co_await std::move(read);
  } catch (...) {
    // A code that cannot be read stays as published.
    logController("load: the stored receive codes could not be read");
  }
  if (!self) co_return;
  if (codes.cable && !cableReceiveCode_) setCableReceiveCode(QString::fromStdString(*codes.cable));
  if (relay) {
    if (codes.wireless && !wirelessReceiveCode_)
      setWirelessReceiveCode(QString::fromStdString(*codes.wireless));
    co_return;
  }
  if (wirelessAllowed() && receiveInBackground() && !wirelessReceiveCode_)
    setWirelessReceive(true, false, false);
}

QCoro::Task<void> MacTransfer::refresh() {
  const bool allowed = wirelessAllowed();
  if (wirelessRequiresPlan_ != !allowed) {
    setWirelessRequiresPlan(!allowed);
    if (allowed) {
      if (!relayMode() && receiveInBackground()) {
        renewWirelessCode_ = true;
        runPendingWirelessWork();
      }
      co_return;
    }
  } else if (allowed) {
    co_return;
  }
  if (!wirelessReceiveEnabled_ || !wirelessReceiveCode_) co_return;

  const std::string code = wirelessReceiveCode_->toStdString();
  stopWirelessWatchers();
  QPointer<MacTransfer> self(this);
  const auto bundle = engine_;
  try {
    auto stop = runOn(enginePool(), [bundle, code] {
      if (const auto receiver = bundle->core().receiverServing(code)) receiver->stop();
    });
    co_await std::move(stop);
  } catch (...) {
    logController("refresh: the local receiver could not be stopped");
  }
  if (!self) co_return;
  pendingWirelessCheck_ = true;
  runPendingWirelessWork();
}

QCoro::Task<void> MacTransfer::syncLocalState() {
  struct LocalState {
    std::optional<std::string> peer;
    core::TindrelPairedCore::PinPairingState pin;
  };
  QPointer<MacTransfer> self(this);
  const auto bundle = engine_;
  LocalState state;
  try {
    auto read = runOn(queryPool(), [bundle] {
      LocalState found;
      if (const auto receiver = bundle->core().localReceiver())
        found.peer = receiver->activeLinkedCode();
      found.pin = bundle->core().pinPairingState();
      return found;
    });
    state = co_await std::move(read);
  } catch (...) {
    logController("sync: the local-network state could not be read");
    co_return;
  }
  if (!self) co_return;
  setWirelessPeerCode(state.peer ? std::optional<QString>(QString::fromStdString(*state.peer))
                                 : std::nullopt);
  setPinArmed(state.pin.armed);
  setHostedPIN(std::move(state.pin.prompt));
}

// ---- the operation runner

void MacTransfer::startOperation(const QString& progressText,
                                 std::optional<MacActiveTransfer> active, bool holdBack,
                                 bool keepNotice, OperationWork work) {
  if (running_) return;
  auto operation = std::make_shared<RunningOperation>();
  operation->channel = std::make_shared<OperationChannel>(mailbox_, QUuid::createUuid());
  operation->channel->onSnapshot = [this](const std::shared_ptr<OperationChannel>& channel) {
    publishSnapshot(channel);
  };
  operation->channel->onText = [this](const std::shared_ptr<OperationChannel>& channel) {
    publishText(channel);
  };
  if (active) active->outcome.reset();
  operation->active = active;
  operation->holdBack = holdBack;
  operation->work = std::move(work);
  running_ = operation;
  emit busyChanged();

  if (!keepNotice) setNotice(std::nullopt);
  setProgress(progressText);
  if (active) {
    setTransferProgress(std::nullopt);
    setActiveTransfer(holdBack ? std::nullopt : active);
  }
  setStopping(false);
  // Started from the event loop, so the caller finishes its own step first, as with any task.
  QMetaObject::invokeMethod(
      this, [this, operation] { runOperation(operation); }, Qt::QueuedConnection);
}

QCoro::Task<void> MacTransfer::runOperation(std::shared_ptr<RunningOperation> operation) {
  QPointer<MacTransfer> self(this);
  std::exception_ptr failure;
  try {
    QCoro::Task<void> work = operation->work(OperationContext(operation->channel));
    co_await std::move(work);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || running_ != operation) co_return;
  concludeOperation(operation, failure);
}

void MacTransfer::concludeOperation(const std::shared_ptr<RunningOperation>& operation,
                                    const std::exception_ptr& failure) {
  MacActiveTransfer::Outcome outcome = MacActiveTransfer::Outcome::finished;
  if (failure) {
    // A stop counts however the work ended up throwing.
    if (operation->channel->stopRequested() || isCancellation(failure)) {
      setNotice(Notice{kStoppedText, false});
      outcome = MacActiveTransfer::Outcome::stopped;
    } else {
      setNotice(Notice{userText(failure), true});
      outcome = MacActiveTransfer::Outcome::failed;
    }
  }
  if (operation->active) {
    const auto snapshot = operation->channel->latestSnapshot();
    const bool heldBackWithoutFiles = operation->holdBack && (!snapshot || snapshot->files.empty());
    if (!heldBackWithoutFiles) {
      MacActiveTransfer transfer = *operation->active;
      transfer.outcome = outcome;
      setActiveTransfer(std::move(transfer));
      setTransferProgress(snapshot);
    }
  }
  endOperation(operation);
}

void MacTransfer::endOperation(const std::shared_ptr<RunningOperation>& operation) {
  operation->channel->close();
  running_.reset();
  emit busyChanged();
  setProgress(std::nullopt);
  setStopping(false);
  runPendingWirelessWork();
}

void MacTransfer::publishText(const std::shared_ptr<OperationChannel>& channel) {
  const std::optional<QString> text = channel->takeQueuedText();
  if (!running_ || running_->channel != channel || stopping_ || !text) return;
  setProgress(*text);
}

void MacTransfer::publishSnapshot(const std::shared_ptr<OperationChannel>& channel) {
  // The newest stored snapshot, which may be newer than the one that queued this publication.
  std::optional<formats::TindrelTransferProgress> snapshot = channel->takeQueuedSnapshot();
  if (!running_ || running_->channel != channel) return;
  if (stopping_) return;
  const auto& active = running_->active;
  if (!active || !snapshot) return;
  if (running_->holdBack && snapshot->files.empty()) return;
  if (!activeTransfer_ || activeTransfer_->id != active->id) setActiveTransfer(*active);
  setTransferProgress(std::move(snapshot));
}

void MacTransfer::stopOperation() {
  if (!running_ || stopping_) return;
  setStopping(true);
  running_->channel->requestStop();
}

void MacTransfer::runPendingWirelessWork() {
  if (running_) return;
  if (pendingWirelessCheck_) {
    pendingWirelessCheck_ = false;
    checkForFiles(true);
    return;
  }
  if (renewWirelessCode_ && !wirelessRestoreFailed_) {
    renewWirelessCode_ = false;
    setWirelessReceiveEnabled(false);
    setWirelessReceive(true, true, false);
  }
}

void MacTransfer::deliverMail() { mailbox_->deliver(); }

void MacTransfer::finishTransfer() {
  if (running_) return;
  setActiveTransfer(std::nullopt);
  setTransferProgress(std::nullopt);
}

// ---- wireless receiving

void MacTransfer::checkForFiles(bool quiet) {
  if (!wirelessReceiveCode_) {
    // Nothing to check; a renewal that waited for this check may go ahead.
    if (quiet) runPendingWirelessWork();
    return;
  }
  const QString code = *wirelessReceiveCode_;
  // A quiet check shows its own screen only over an empty one; over a displayed transfer it
  // leaves that transfer and its notice as they are.
  const bool show = !quiet || !activeTransfer_;
  std::optional<MacActiveTransfer> active;
  if (show) active = MacActiveTransfer::make(MacMethod::wireless, MacDirection::receive, {}, now());
  const std::optional<Notice> standing = notice_;
  QPointer<MacTransfer> self(this);
  const auto bundle = engine_;
  // The gate runs inside the operation, so no other operation can start between the gate and
  // the check and leave the waiting packages unopened.
  startOperation(kCheckingForFiles, std::move(active), true, quiet,
                 [self, bundle, code, quiet, show, standing](OperationContext context) {
                   return receiveFiles(self, bundle, code, quiet, show, standing, context);
                 });
}

QCoro::Task<bool> MacTransfer::quietCheckGate(std::shared_ptr<EngineBundle> bundle, QString code) {
  // Only while the local receiver still serves this code and holds packages; with a relay the
  // engine has no local receiver, so nothing passes.
  try {
    auto look = runOn(queryPool(), [bundle, text = code.toStdString()] {
      const auto receiver = bundle->core().receiverServing(text);
      return receiver && !receiver->waitingPackages().empty();
    });
    co_return co_await std::move(look);
  } catch (...) {
    // A spool that cannot be listed holds nothing to open.
    co_return false;
  }
}

QCoro::Task<void> MacTransfer::receiveFiles(QPointer<MacTransfer> self,
                                            std::shared_ptr<EngineBundle> bundle, QString code,
                                            bool quiet, bool show, std::optional<Notice> standing,
                                            OperationContext context) {
  if (quiet) {
    const bool waiting = co_await quietCheckGate(bundle, code);
    if (!waiting || !self) co_return;
  }
  std::vector<fs::path> files;
  std::exception_ptr failure;
  try {
    auto check = runOn(enginePool(), [bundle, code, context] {
      return bundle->core().checkForFiles(code.toStdString(), context.progressCallback(),
                                          context.statusCallback(), context.stopToken());
    });
    files = co_await std::move(check);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  self->setWirelessRestoreFailed(failure != nullptr);
  if (failure) std::rethrow_exception(failure);
  if (!files.empty()) {
    self->handleReceived(files, MacMethod::wireless);
    if (!show) self->setNotice(standing);
  } else if (!quiet) {
    self->setNotice(Notice{QStringLiteral("No new files yet."), false});
  }
}

void MacTransfer::handleReceived(const std::vector<fs::path>& files, MacMethod method) {
  if (files.empty()) return;
  QList<MacTransferFile> batch;
  QList<QUrl> fresh;
  QStringList names;
  // Files already named by an earlier receive entry are shown again but not recorded twice.
  QSet<QUrl> known;
  for (const MacTransferRecord& record : records_->records())
    if (record.direction == rawValue(MacDirection::receive))
      for (const QUrl& url : record.files) known.insert(url);
  for (const fs::path& path : files) {
    MacTransferFile file = MacTransferFile::fromPath(path);
    if (!known.contains(file.url)) {
      fresh.push_back(file.url);
      names.push_back(file.name);
    }
    batch.push_back(std::move(file));
  }
  QList<MacTransferFile> shown = batch;
  for (const MacTransferFile& earlier : restored_->files())
    if (!fresh.contains(earlier.url) &&
        std::none_of(batch.begin(), batch.end(),
                     [&](const MacTransferFile& file) { return file.url == earlier.url; }))
      shown.push_back(earlier);
  setRestored(std::move(shown));
  if (fresh.isEmpty()) {
    setNotice(Notice{QStringLiteral("You already have these files."), false});
    return;
  }
  setNotice(Notice{fresh.size() == 1
                       ? QStringLiteral("File ready to open.")
                       : QString::number(fresh.size()) + QStringLiteral(" files ready to open."),
                   false});
  addHistory(method, MacDirection::receive, std::move(names), std::move(fresh));
}

}  // namespace tindrel::controller
