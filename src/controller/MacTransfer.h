#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "account/link/MacAccount.h"
#include "controller/ActivityHistory.h"
#include "controller/EngineBundle.h"
#include "controller/MacActiveTransfer.h"
#include "controller/MacMethod.h"
#include "controller/MacTransferNotice.h"
#include "controller/OperationChannel.h"
#include "controller/QuitDeadline.h"
#include "controller/ReceivedMerge.h"
#include "controller/TransferFileListModel.h"
#include "controller/TransferRecordListModel.h"
#include "controller/files/FileActions.h"
#include "controller/files/FileDialogs.h"
#include "controller/files/LaunchAtLogin.h"
#include "controller/files/Workspace.h"
#include "formats/TransferProgress.h"
#include "lan/LANDiscoveredPeer.h"
#include "lan/LANIncomingProgress.h"
#include "lan/LANPinPrompt.h"
#include "platform/Clock.h"

namespace tindrel::account {
class MacAllowanceStore;
}
class QClipboard;
class QWidget;

namespace tindrel::controller {

class ReceiverWatcher;

// Where the model keeps its files and which wireless carrier it uses.
struct MacTransferSetup {
  // Holds "history.json"; the engine's work folder.
  std::filesystem::path support = defaultSupportFolder();
  // The relay origin the engine was built with; none: local-network mode.
  std::optional<std::string> origin;
  // Dates of history entries and transfers.
  const platform::Clock* clock = nullptr;
  // The dialogs and the desktop of the file actions; without both, those actions do nothing.
  std::shared_ptr<FileDialogs> dialogs;
  std::shared_ptr<Workspace> workspace;
  // Where start at sign-in is kept; without it the setting reads off and cannot change.
  std::optional<LaunchAtLogin> launchAtLogin;
  // Where a pasted code comes from; without it pasting does nothing.
  QClipboard* clipboard = nullptr;
  // The quit's one deadline, which the model's close (or the process's exit) waits on for the
  // history entries it has shown and the copies it is saving. None: the model makes its own,
  // with `historySettleLimit` as its limit.
  std::shared_ptr<QuitDeadline> quit;
  // The limit of the model's own deadline, when it is given none.
  std::chrono::milliseconds historySettleLimit = ActivityHistory::kSettleLimit;
};

// The transfer model every screen reads and calls: the files and codes of a transfer, the one
// running operation with its progress and outcome, the user's notice and the activity history.
//
// Lives on the GUI thread and never blocks it: engine calls that can touch the disk, the
// keychain or the network run on the controller's worker pools and resume here. Every property
// announces a change only when its value changed.
class MacTransfer : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString sendCode READ sendCode WRITE setSendCode NOTIFY sendCodeChanged)
  // Empty when there is none.
  Q_PROPERTY(
      QString wirelessReceiveCode READ wirelessReceiveCodeText NOTIFY wirelessReceiveCodeChanged)
  Q_PROPERTY(QString wirelessPeerCode READ wirelessPeerCodeText NOTIFY wirelessPeerCodeChanged)
  Q_PROPERTY(bool pinArmed READ pinArmed NOTIFY pinArmedChanged)
  // The digits this computer shows while a device pairs with it; empty when none.
  Q_PROPERTY(QString hostedPIN READ hostedPINText NOTIFY hostedPINChanged)
  Q_PROPERTY(bool outgoingPIN READ hasOutgoingPIN NOTIFY outgoingPINChanged)
  Q_PROPERTY(bool openingPIN READ openingPIN NOTIFY openingPINChanged)
  Q_PROPERTY(
      bool wirelessReceiveEnabled READ wirelessReceiveEnabled NOTIFY wirelessReceiveEnabledChanged)
  Q_PROPERTY(bool wirelessRequiresPlan READ wirelessRequiresPlan NOTIFY wirelessRequiresPlanChanged)
  Q_PROPERTY(
      bool wirelessRestoreFailed READ wirelessRestoreFailed NOTIFY wirelessRestoreFailedChanged)
  Q_PROPERTY(
      bool incomingWirelessFile READ hasIncomingWirelessFile NOTIFY incomingWirelessFileChanged)
  Q_PROPERTY(
      qint64 incomingWirelessBytes READ incomingWirelessBytes NOTIFY incomingWirelessFileChanged)
  Q_PROPERTY(
      qint64 incomingWirelessTotal READ incomingWirelessTotal NOTIFY incomingWirelessFileChanged)
  Q_PROPERTY(bool wirelessCodeExpired READ wirelessCodeExpired NOTIFY wirelessCodeExpiredChanged)
  Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)
  Q_PROPERTY(QString loginError READ loginErrorText NOTIFY loginErrorChanged)
  Q_PROPERTY(QString cableReceiveCode READ cableReceiveCodeText NOTIFY cableReceiveCodeChanged)
  Q_PROPERTY(tindrel::controller::TransferFileListModel* selected READ selectedModel CONSTANT)
  Q_PROPERTY(tindrel::controller::TransferFileListModel* restored READ restoredModel CONSTANT)
  Q_PROPERTY(tindrel::controller::TransferFileListModel* packages READ packagesModel CONSTANT)
  Q_PROPERTY(tindrel::controller::TransferRecordListModel* records READ recordsModel CONSTANT)
  Q_PROPERTY(bool hasNotice READ hasNotice NOTIFY noticeChanged)
  Q_PROPERTY(QString notice READ noticeText NOTIFY noticeChanged)
  Q_PROPERTY(bool noticeIsError READ noticeIsError NOTIFY noticeChanged)
  // Empty while no operation reports progress.
  Q_PROPERTY(QString progress READ progressText NOTIFY progressChanged)
  Q_PROPERTY(bool hasTransferProgress READ hasTransferProgress NOTIFY transferProgressChanged)
  Q_PROPERTY(QString transferPhase READ transferPhase NOTIFY transferProgressChanged)
  Q_PROPERTY(double transferFraction READ transferFraction NOTIFY transferProgressChanged)
  // One map per file: name, phase, completedBytes, totalBytes, isComplete, restoredFile.
  Q_PROPERTY(QVariantList transferFiles READ transferFiles NOTIFY transferProgressChanged)
  Q_PROPERTY(bool hasActiveTransfer READ hasActiveTransfer NOTIFY activeTransferChanged)
  Q_PROPERTY(QString activeMethod READ activeMethod NOTIFY activeTransferChanged)
  Q_PROPERTY(QString activeDirection READ activeDirection NOTIFY activeTransferChanged)
  // "finished", "stopped", "failed"; empty while it runs.
  Q_PROPERTY(QString activeOutcome READ activeOutcome NOTIFY activeTransferChanged)
  Q_PROPERTY(bool stopping READ stopping NOTIFY stoppingChanged)
  Q_PROPERTY(QUrl previewURL READ previewURL NOTIFY previewURLChanged)
  // The preview's file could not be opened in its default application: the preview says so, from
  // the start when that failure is what opened it. Cleared when the preview shows another file or
  // none.
  Q_PROPERTY(bool previewApplicationFailed READ previewApplicationFailed NOTIFY
                 previewApplicationFailedChanged)
  Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)

 public:
  using Notice = MacTransferNotice;
  using TimePoint = std::chrono::system_clock::time_point;
  // The operation's work, run on the GUI thread; it awaits engine calls on the worker pools and
  // reports through the context. It sets its own success notice; to fail it throws.
  using OperationWork = std::function<QCoro::Task<void>(OperationContext)>;

  static inline const QString kReceiveInBackgroundKey =
      QStringLiteral("tindrelReceiveInBackground");
  static inline const QString kHistoryNotSaved =
      QStringLiteral("The transfer completed. Tindrel could not save its activity entry.");
  static inline const QString kCheckingForFiles = QStringLiteral("Checking for files…");
  static inline const QString kOpeningWirelessReceive = QStringLiteral("Opening wireless receive…");
  static inline const QString kClosingWirelessReceive = QStringLiteral("Closing wireless receive…");
  // The notice at a start that found `count` files an earlier run received but left in a spool
  // nothing can open any more.
  static QString unopenableFilesText(std::size_t count);

  // Builds nothing on disk and asks nothing of the engine; starts reading the history on a
  // worker, and `records` holds it once `historyLoaded` is announced. `account` may be null (no
  // linked account).
  MacTransfer(account::MacAccount* account, std::shared_ptr<EngineBundle> engine,
              MacTransferSetup setup, QObject* parent = nullptr);
  // Settles the quit's deadline: waits, within it, for a history still being read (the entries
  // that waited for it are then recorded) and for the history writes already started, so every
  // entry shown is in the file when the model is gone; what is left unwritten or failed is
  // logged. The copies being saved finish or are stopped within the same deadline.
  ~MacTransfer() override;

  static inline const QString kSavingFile = QStringLiteral("Saving file…");

  // The application's model: this build's relay origin, the user's support folder, the desktop's
  // dialogs over `window`, its clipboard, and start at sign-in under `appId`.
  static std::unique_ptr<MacTransfer> create(account::MacAccount* account,
                                             std::shared_ptr<platform::keychain::Keychain> keychain,
                                             const QString& appId, QWidget* window = nullptr);

  // ---- published state
  const QString& sendCode() const { return sendCode_; }
  void setSendCode(const QString& code);
  const std::optional<QString>& wirelessReceiveCode() const { return wirelessReceiveCode_; }
  QString wirelessReceiveCodeText() const { return wirelessReceiveCode_.value_or(QString()); }
  const std::optional<QString>& wirelessPeerCode() const { return wirelessPeerCode_; }
  QString wirelessPeerCodeText() const { return wirelessPeerCode_.value_or(QString()); }
  bool pinArmed() const { return pinArmed_; }
  const std::shared_ptr<lan::LANPinPrompt>& hostedPIN() const { return hostedPIN_; }
  QString hostedPINText() const;
  const std::shared_ptr<lan::LANPinPrompt>& outgoingPIN() const { return outgoingPIN_; }
  bool hasOutgoingPIN() const { return outgoingPIN_ != nullptr; }
  bool openingPIN() const { return openingPIN_; }
  bool wirelessReceiveEnabled() const { return wirelessReceiveEnabled_; }
  bool wirelessRequiresPlan() const { return wirelessRequiresPlan_; }
  bool wirelessRestoreFailed() const { return wirelessRestoreFailed_; }
  const std::optional<lan::LANIncomingProgress>& incomingWirelessFile() const {
    return incomingWirelessFile_;
  }
  bool hasIncomingWirelessFile() const { return incomingWirelessFile_.has_value(); }
  qint64 incomingWirelessBytes() const;
  qint64 incomingWirelessTotal() const;
  bool wirelessCodeExpired() const { return wirelessCodeExpired_; }
  bool launchAtLogin() const { return launchAtLogin_; }
  const std::optional<QString>& loginError() const { return loginError_; }
  QString loginErrorText() const { return loginError_.value_or(QString()); }
  const std::optional<QString>& cableReceiveCode() const { return cableReceiveCode_; }
  QString cableReceiveCodeText() const { return cableReceiveCode_.value_or(QString()); }
  TransferFileListModel* selectedModel() const { return selected_; }
  TransferFileListModel* restoredModel() const { return restored_; }
  TransferFileListModel* packagesModel() const { return packages_; }
  TransferRecordListModel* recordsModel() const { return records_; }
  const QList<MacTransferFile>& selected() const { return selected_->files(); }
  const QList<MacTransferFile>& restored() const { return restored_->files(); }
  const QList<MacTransferFile>& packages() const { return packages_->files(); }
  const QList<MacTransferRecord>& records() const { return records_->records(); }
  const std::optional<Notice>& notice() const { return notice_; }
  bool hasNotice() const { return notice_.has_value(); }
  QString noticeText() const { return notice_ ? notice_->text : QString(); }
  bool noticeIsError() const { return notice_ && notice_->isError; }
  const std::optional<QString>& progress() const { return progress_; }
  QString progressText() const { return progress_.value_or(QString()); }
  // Shared, not copied: a view keeps this pointer rather than a copy of the list.
  const SharedTransferProgress& transferProgress() const { return transferProgress_; }
  bool hasTransferProgress() const { return transferProgress_ != nullptr; }
  QString transferPhase() const;
  double transferFraction() const;
  QVariantList transferFiles() const;
  const std::optional<MacActiveTransfer>& activeTransfer() const { return activeTransfer_; }
  bool hasActiveTransfer() const { return activeTransfer_.has_value(); }
  QString activeMethod() const;
  QString activeDirection() const;
  QString activeOutcome() const;
  bool stopping() const { return stopping_; }
  const QUrl& previewURL() const { return previewURL_; }
  bool previewApplicationFailed() const { return previewApplicationFailed_; }

  // ---- fixed at construction
  bool relayMode() const { return origin_.has_value(); }
  const std::optional<std::string>& origin() const { return origin_; }
  const std::filesystem::path& supportFolder() const { return support_; }
  const std::filesystem::path& historyFile() const { return history_->file(); }
  // The quit's deadline this model settles as it closes: a step that must end before the
  // process does registers a waiter with it (QuitDeadline::addWaiter).
  const std::shared_ptr<QuitDeadline>& quitDeadline() const { return quit_; }
  const std::shared_ptr<EngineBundle>& engine() const { return engine_; }
  account::MacAccount* account() const { return account_; }
  // The model's clock, on which the engine's PIN prompts set their deadlines.
  const platform::Clock& clock() const { return clock_; }

  // ---- polling and state
  // Once per model: records what an earlier run received over the local network and ended
  // before recording, adopts the engine's stored receive codes (the wireless one with a relay
  // only) and, in local-network mode, reopens receiving when the user asked to keep receiving.
  QCoro::Task<void> load();
  // Once the window is up: lets the engine remove the staging a killed run left, on the engine
  // pool (it looks at every folder ever received).
  QCoro::Task<void> removeAbandonedStaging();
  // Keeps `wirelessRequiresPlan` in step with the account, and local-network receiving with it.
  QCoro::Task<void> refresh();
  // Republishes the local link and PIN hosting state, each only when it changed.
  QCoro::Task<void> syncLocalState();
  // True exactly while an operation runs.
  bool isBusy() const { return running_ != nullptr; }

  // Registers or removes start at sign-in; a failure shows in `loginError`. The state is read
  // afresh either way.
  Q_INVOKABLE void setLaunchAtLogin(bool on);
  // Reads start at sign-in again (the user may have changed it elsewhere).
  Q_INVOKABLE void readLaunchAtLogin();

  // ---- file actions
  // Asks for files to send; a choice replaces the selection, a cancel changes nothing.
  Q_INVOKABLE void chooseFiles();
  // Opens a received file in its application or the preview.
  Q_INVOKABLE void open(const QUrl& file);
  // Whether an application of the desktop opens the file's type.
  Q_INVOKABLE bool hasDefaultApplication(const QUrl& file) const;
  // The preview's "Open with Default Application": opens the file in its type's application,
  // whatever the type. A file that is gone closes the preview and leaves the notice. False when
  // nothing was started; then, or when the application fails after it started, the preview of
  // that file says no application could open it (previewApplicationFailed).
  Q_INVOKABLE bool openInDefaultApplication(const QUrl& file);
  // Shows the files in the file manager.
  Q_INVOKABLE void reveal(const QList<QUrl>& files);
  // As reveal; when nothing can show them, the notice also says where they are.
  void revealPackages(const QList<QUrl>& packages);
  // Asks where to save a copy of a received file, then saves it through the runner.
  Q_INVOKABLE void saveAs(const QUrl& file);
  // Saves a copy of `source` at `destination` (staged beside it, then moved into place) as an
  // operation of the runner.
  void saveCopy(const QUrl& source, const QUrl& destination);
  // Fills the send code from the clipboard.
  Q_INVOKABLE void pasteCode();
  Q_INVOKABLE void closePreview() { setPreviewURL(QUrl()); }

  // ---- the operation runner
  // Starts an operation, or does nothing while one runs. Returns at once; the work starts on the
  // next turn of the event loop.
  void startOperation(const QString& progressText, std::optional<MacActiveTransfer> active,
                      bool holdBack, bool keepNotice, OperationWork work);
  // The window's stop: marks the operation stopping and requests its stop token, once.
  Q_INVOKABLE void stopOperation();
  // Runs a due quiet check for files, else a due renewal of the wireless receive code, when no
  // operation runs.
  void runPendingWirelessWork();
  // The active-transfer screen's Done: clears the finished transfer while nothing runs.
  Q_INVOKABLE void finishTransfer();
  // Runs the progress that worker threads left in the mailbox (queued by name).
  Q_INVOKABLE void deliverMail();

  // Publishes restored files (described on a worker, in the engine's order) at the top of
  // `restored`, shows how many are new against the history's receive entries and records those.
  // All on this thread, the history read and the file written before it returns.
  void handleReceived(const QList<MacTransferFile>& files, MacMethod method);
  // The lists a batch of received files is merged into, for prepareReceived on a worker.
  ReceivedBase receivedBase() const { return {restored_->files(), records_->records()}; }
  // As handleReceived, for a batch merged on a worker against receivedBase(): the GUI thread only
  // swaps the lists in, and the history file is encoded and written on a worker, awaited.
  // `opened`: the files the engine lists as opened from the local network's spool without an
  // entry, let go of once the entry that names them is written.
  static QCoro::Task<void> takeReceived(QPointer<MacTransfer> self, PreparedReceive prepared,
                                        MacMethod method,
                                        std::vector<std::filesystem::path> opened = {});

  // ---- wireless receiving
  // Looks for files sent to the wireless receive code and restores them. Quietly: only while the
  // local receiver still serves the code and holds packages, keeping the notice.
  Q_INVOKABLE virtual void checkForFiles(bool quiet);
  // Switches local-network receiving; `force` makes a new code even while on, `remember` keeps
  // the choice across launches.
  Q_INVOKABLE virtual void setWirelessReceive(bool on, bool force, bool remember);
  // Receiving shows off locally; nothing is asked of the engine.
  void stopWirelessWatchers();
  // Replaces both receiver watchers by new ones for `code`.
  void startWirelessWatchers(const QString& code);
  // Takes receiving up again after a link or PIN pairing: adopts the engine's live code, or
  // stops the receiver and throws (the expired-receiver error when the account is verified).
  QCoro::Task<void> restoreWirelessReceive();
  // The one-line receive status of the tray menu and the sidebar.
  Q_INVOKABLE QString receiveStatus() const;
  // Imports cable packages chosen in the open dialog, while `capturedCode` (the cable code when
  // the dialog opened) is still the current one.
  void importPackages(const QString& capturedCode, const QList<QUrl>& chosen);
  // Asks for the packages copied from a phone, while a cable receive code exists and nothing runs.
  Q_INVOKABLE void openPackages();

  // ---- sending
  // The user's Send with the method chosen on the page and the account's allowance store.
  void send(MacMethod method, account::MacAllowanceStore* allowance);
  Q_INVOKABLE void send(const QString& method);
  // The sum of the files' sizes; each must be a regular file. Throws the file error.
  static std::int64_t totalBytes(const std::vector<std::filesystem::path>& files);
  static void accumulateFileSize(std::int64_t& total, const std::filesystem::path& file);

  // ---- pairing codes, PIN pairing and local links
  // Resolves the chosen nearby receiver to its address, on a worker thread.
  using PeerResolver = std::function<lan::LANAddress(std::stop_token)>;
  void createPairingCode(MacMethod method);
  Q_INVOKABLE void copyCode(const QString& code);
  Q_INVOKABLE void armPIN();
  void startPINPairing(PeerResolver resolve);
  Q_INVOKABLE void cancelPIN();
  QCoro::Task<void> linkPeer(QString code);
  // Asks the device behind a local-network code whether it holds that code, on the engine pool;
  // `stop` shuts the exchange's socket down, so a silent device never holds a thread for long.
  QCoro::Task<void> checkPeer(QString code, std::stop_token stop);
  Q_INVOKABLE void disconnect();
  QCoro::Task<void> cancelIncoming(QString code);
  // "TD1C." and 43 characters of base64url: a fresh 256-bit package secret.
  static std::string makeCableCode();

  static inline const QString kDifferentMethod = QStringLiteral(
      "That code uses a different transfer method. Change the method or ask for a new code.");
  static inline const QString kSelectionChanged =
      QStringLiteral("A selected file changed. Select the files again before sending.");
  static inline const QString kPackagesReady = QStringLiteral(
      "Packages ready. Copy them to Tindrel on your iPhone. Your file manager shows the copy "
      "progress.");
  static inline const QString kSentThroughRelay =
      QStringLiteral("Files sent. The receiver can check for them in Tindrel.");
  static inline const QString kSentOverLAN =
      QStringLiteral("Files sent to Tindrel on the receiving device.");

  // ---- files and history
  void setSelected(QList<MacTransferFile> files);
  void setRestored(QList<MacTransferFile> files);
  void setPackages(QList<MacTransferFile> files);
  // A preview that a failed start of the file's application opens (`applicationFailed`) says so
  // from its first frame; any other preview of a new file starts without that mark.
  void setPreviewURL(const QUrl& url, bool applicationFailed = false);
  // Marks the preview of `file` as one its application could not open; nothing when the preview
  // shows another file.
  void previewApplicationFailedFor(const QUrl& file);
  void setNotice(std::optional<Notice> notice);
  // Whether the history read at construction is published in `records`. Until then nothing
  // writes the history, merges a receive against it or records a receipt: each waits.
  bool historyIsRead() const { return historyRead_; }
  // Resumes once the history is read (at once when it is), or once the model is gone: the
  // awaiting task checks that it still has its model. A task that waits to record an entry says
  // so: a model that closes meanwhile waits for the read, within the quit's deadline,
  // and resumes it while it still has its model; the others it lets go of at once.
  enum class HistoryNeed { toRead, toRecordAnEntry };
  // How many tasks wait for the read to record an entry.
  int entriesWaitingForHistory() const;
  QCoro::Task<void> historyReady(HistoryNeed need = HistoryNeed::toRead);
  // As historyReady, holding this thread: for the steps that do all their work here.
  void waitForHistory();
  // Prepends an entry (at most 100 kept) and writes the file, once the history is read; a failed
  // write shows as a notice.
  void addHistory(MacMethod method, MacDirection direction, QStringList names, QList<QUrl> files);
  // The preference to keep receiving over the local network across launches.
  bool receiveInBackground() const;

 signals:
  void sendCodeChanged();
  void wirelessReceiveCodeChanged();
  void wirelessPeerCodeChanged();
  void pinArmedChanged();
  void hostedPINChanged();
  void outgoingPINChanged();
  void openingPINChanged();
  void wirelessReceiveEnabledChanged();
  void wirelessRequiresPlanChanged();
  void wirelessRestoreFailedChanged();
  void incomingWirelessFileChanged();
  void wirelessCodeExpiredChanged();
  void launchAtLoginChanged();
  void loginErrorChanged();
  void cableReceiveCodeChanged();
  void noticeChanged();
  void progressChanged();
  void transferProgressChanged();
  void activeTransferChanged();
  void stoppingChanged();
  void previewURLChanged();
  void previewApplicationFailedChanged();
  void busyChanged();
  // The history read at construction is in `records` now.
  void historyLoaded();

 protected:
  bool wirelessAllowed() const;
  TimePoint now() const { return clock_.now(); }

  bool pendingWirelessCheck_ = false;
  bool renewWirelessCode_ = false;

  void setWirelessReceiveCode(std::optional<QString> code);
  void setWirelessPeerCode(std::optional<QString> code);
  void setPinArmed(bool armed);
  void setHostedPIN(std::shared_ptr<lan::LANPinPrompt> prompt);
  void setWirelessReceiveEnabled(bool enabled);
  void setWirelessRequiresPlan(bool required);
  void setWirelessRestoreFailed(bool failed);
  void setIncomingWirelessFile(std::optional<lan::LANIncomingProgress> progress);
  void setWirelessCodeExpired(bool expired);
  void setCableReceiveCode(std::optional<QString> code);
  void setProgress(std::optional<QString> text);
  void setTransferProgress(SharedTransferProgress progress);
  void setActiveTransfer(std::optional<MacActiveTransfer> transfer);
  void setStopping(bool stopping);
  void setOpeningPIN(bool opening);
  void setOutgoingPIN(std::shared_ptr<lan::LANPinPrompt> prompt);
  void setLoginError(std::optional<QString> error);

 private:
  struct RunningOperation {
    std::shared_ptr<OperationChannel> channel;
    std::optional<MacActiveTransfer> active;
    bool holdBack = false;
    OperationWork work;
  };

  // The history as a worker reads it, until the GUI thread takes it, and the tasks waiting for it.
  struct HistoryReading;
  struct HistoryWaiters;
  void startHistoryRead();
  // Publishes the history once the worker has read it; nothing before, nothing twice.
  void takeHistory();
  // Once the model is gone: the tasks still waiting for the history go on, on the next turn of
  // the event loop, and find their model gone.
  void releaseHistoryWaiters();
  // As the model closes with tasks waiting for the history: waits for the read until `deadline`
  // and takes it in, which resumes them.
  void finishHistoryReadBy(QuitDeadline::TimePoint deadline);

  // A history list published, to be written in its place in the order of writes.
  struct HistoryWrite {
    QList<MacTransferRecord> records;
    std::uint64_t place = 0;
  };
  // Prepends the entry and publishes the list; the caller writes it.
  HistoryWrite recordHistory(MacMethod method, MacDirection direction, QStringList names,
                             QList<QUrl> files);
  // Writes a list recordHistory published on the engine pool, queued at once; whether it was
  // saved. A closing model waits for it (ActivityHistory::settle).
  static QCoro::Task<bool> queueHistoryWrite(std::shared_ptr<ActivityHistory> history,
                                             HistoryWrite write);
  // The GUI thread's part of takeReceived and handleReceived; the history to write when an entry
  // was added.
  std::optional<HistoryWrite> publishReceived(PreparedReceive prepared, MacMethod method);
  // Records, as one received entry, the files an earlier run opened from the local network and
  // ended before recording (the run was killed, or its write failed).
  QCoro::Task<void> recordUnrecordedReceipts();

  QCoro::Task<void> runOperation(std::shared_ptr<RunningOperation> operation);
  void revealWith(const QList<QUrl>& files, RevealFailureNotice failureNotice);
  // Publishes how the operation ended; true when that showed the failure's own text.
  bool concludeOperation(const std::shared_ptr<RunningOperation>& operation,
                         const std::exception_ptr& failure);
  void endOperation(const std::shared_ptr<RunningOperation>& operation);
  void publishSnapshot(const std::shared_ptr<OperationChannel>& channel);
  void publishText(const std::shared_ptr<OperationChannel>& channel);

  static QCoro::Task<bool> quietCheckGate(std::shared_ptr<EngineBundle> bundle, QString code);
  static QCoro::Task<void> receiveFiles(QPointer<MacTransfer> self,
                                        std::shared_ptr<EngineBundle> bundle, QString code,
                                        bool quiet, bool show, std::optional<Notice> standing,
                                        OperationContext context);

  static QCoro::Task<void> performSend(QPointer<MacTransfer> self,
                                       QPointer<account::MacAllowanceStore> store, MacMethod method,
                                       std::vector<std::filesystem::path> files, std::string code,
                                       OperationContext context);
  // Publishes the notice, the packages and the entry; the caller writes the history.
  HistoryWrite sendSucceeded(MacMethod method, const std::vector<std::filesystem::path>& files,
                             const std::vector<std::filesystem::path>& packages);
  static QCoro::Task<void> restorePackages(QPointer<MacTransfer> self, std::string code,
                                           std::vector<std::filesystem::path> packages,
                                           OperationContext context);
  static QCoro::Task<void> enableWirelessReceive(QPointer<MacTransfer> self, bool force,
                                                 bool remember, OperationContext context);
  static QCoro::Task<void> closeWirelessReceive(QPointer<MacTransfer> self, QString code);
  static QCoro::Task<void> makePairingCode(QPointer<MacTransfer> self, MacMethod method,
                                           OperationContext context);
  QCoro::Task<void> armPINTask();
  QCoro::Task<void> pinPairingTask(std::shared_ptr<std::stop_source> task, PeerResolver resolve);
  QCoro::Task<void> disarmHostedPIN();
  QCoro::Task<void> disconnectTask();

  std::shared_ptr<ModelMailbox> mailbox_;
  QPointer<account::MacAccount> account_;
  std::shared_ptr<EngineBundle> engine_;
  const std::filesystem::path support_;
  const std::optional<std::string> origin_;
  const platform::Clock& clock_;
  // Shared with the worker that writes it.
  std::shared_ptr<ActivityHistory> history_;
  const std::shared_ptr<QuitDeadline> quit_;
  // The quit waits on the history while the model lives.
  std::unique_ptr<QuitDeadline::Waiter> historyWaiter_;
  // Set as the model closes: tasks resumed then record what they waited to record, and start
  // nothing new.
  bool closing_ = false;
  std::shared_ptr<HistoryReading> historyReading_;
  std::shared_ptr<HistoryWaiters> historyWaiters_;
  bool historyRead_ = false;
  QSettings preferences_;

  QString sendCode_;
  std::optional<QString> wirelessReceiveCode_;
  std::optional<QString> wirelessPeerCode_;
  bool pinArmed_ = false;
  std::shared_ptr<lan::LANPinPrompt> hostedPIN_;
  std::shared_ptr<lan::LANPinPrompt> outgoingPIN_;
  bool openingPIN_ = false;
  bool wirelessReceiveEnabled_ = false;
  bool wirelessRequiresPlan_ = true;
  bool wirelessRestoreFailed_ = false;
  std::optional<lan::LANIncomingProgress> incomingWirelessFile_;
  bool wirelessCodeExpired_ = false;
  bool launchAtLogin_ = false;
  std::optional<QString> loginError_;
  std::optional<QString> cableReceiveCode_;
  TransferFileListModel* selected_;
  TransferFileListModel* restored_;
  TransferFileListModel* packages_;
  TransferRecordListModel* records_;
  std::shared_ptr<FileDialogs> dialogs_;
  std::shared_ptr<Workspace> workspace_;
  std::optional<FileActions> actions_;
  std::optional<LaunchAtLogin> login_;
  QClipboard* clipboard_;
  std::optional<Notice> notice_;
  std::optional<QString> progress_;
  SharedTransferProgress transferProgress_;
  std::optional<MacActiveTransfer> activeTransfer_;
  bool stopping_ = false;
  QUrl previewURL_;
  bool previewApplicationFailed_ = false;

  std::shared_ptr<RunningOperation> running_;
  bool didLoad_ = false;
  // Each watcher acts only while its generation is the current one.
  std::uint64_t watcherGeneration_ = 0;
  // Reads of the local state run side by side and can come back in any order: only a read
  // started after every one already shown is shown.
  std::uint64_t localStateReadsStarted_ = 0;
  std::uint64_t localStateReadShown_ = 0;
  std::unique_ptr<ReceiverWatcher> wirelessWatcher_;
  std::unique_ptr<ReceiverWatcher> wirelessProgressWatcher_;
  // The running PIN pairing; none while idle.
  std::shared_ptr<std::stop_source> pinTask_;
};

}  // namespace tindrel::controller
