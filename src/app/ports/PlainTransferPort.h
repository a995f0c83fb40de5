#pragma once

#include <QPromise>
#include <QString>
#include <memory>

#include "app/ports/TransferPort.h"
#include "controller/TransferFileListModel.h"
#include "screens/ActiveTransferView.h"

namespace tindrel::app {

// A TransferPort that holds its values as given: the shell's state for tests and screenshots, and
// the idle model the window shows until the transfer model backs it.
class PlainTransferPort final : public TransferPort {
  Q_OBJECT

 public:
  struct Values {
    bool busy = false;
    bool activeTransfer = false;
    QString activeTransferId;
    bool hasNotice = false;
    QString noticeText;
    bool noticeIsError = false;
    QString progressText;
    QString wirelessPeerCode;
    bool outgoingPIN = false;
    bool pinArmed = false;
    QString receiveStatus = QStringLiteral("Not receiving");
    bool wirelessReceiveEnabled = false;
    bool localNetworkMode = true;
    bool wirelessRequiresPlan = true;
    QString sendCode;
    QString previewPath;
    bool previewApplicationFailed = false;
    // The files an application of the desktop opens.
    QStringList filesWithApplication;
    QStringList restoredFiles;
    QList<controller::MacTransferRecord> records;
    bool historyReady = true;
    bool launchAtLogin = false;
    QString loginError;
    QStringList selectedFiles;
    QStringList packageFiles;
    QString wirelessReceiveCode;
    QString cableReceiveCode;
    bool stopping = false;
    bool wirelessRestoreFailed = false;
    QString activeMethod = QStringLiteral("Wireless");
    QString activeDirection = QStringLiteral("Send");
    QString activeOutcome;
    QStringList activeSourceFiles;
    QDateTime activeStarted;
    QVariantMap transferProgress;

    friend bool operator==(const Values&, const Values&) = default;
  };

  explicit PlainTransferPort(QObject* parent = nullptr);
  // Unanswered receiver-check calls end as failed.
  ~PlainTransferPort() override;

  const Values& values() const { return values_; }
  // Replaces every value; announces a change only when one differs.
  void setValues(const Values& values);

  bool busy() const override { return values_.busy; }
  bool hasActiveTransfer() const override { return values_.activeTransfer; }
  QString activeTransferId() const override { return values_.activeTransferId; }
  bool hasNotice() const override { return values_.hasNotice; }
  QString noticeText() const override { return values_.noticeText; }
  bool noticeIsError() const override { return values_.noticeIsError; }
  QString progressText() const override { return values_.progressText; }
  QString wirelessPeerCode() const override { return values_.wirelessPeerCode; }
  bool outgoingPIN() const override { return values_.outgoingPIN; }
  bool pinArmed() const override { return values_.pinArmed; }
  QString receiveStatus() const override { return values_.receiveStatus; }
  bool wirelessReceiveEnabled() const override { return values_.wirelessReceiveEnabled; }
  bool localNetworkMode() const override { return values_.localNetworkMode; }
  bool wirelessRequiresPlan() const override { return values_.wirelessRequiresPlan; }
  QString sendCode() const override { return values_.sendCode; }
  QString previewPath() const override { return values_.previewPath; }
  bool previewApplicationFailed() const override { return values_.previewApplicationFailed; }
  QStringList restoredFiles() const override { return values_.restoredFiles; }
  QAbstractItemModel* restoredModel() const override { return restored_; }
  QList<controller::MacTransferRecord> records() const override { return values_.records; }
  bool historyReady() const override { return values_.historyReady; }
  bool launchAtLogin() const override { return values_.launchAtLogin; }
  QString loginError() const override { return values_.loginError; }

  void clearNotice() override;
  void setSendCode(const QString& code) override;
  void setWirelessReceive(bool on) override;
  void closePreview() override;
  void openFile(const QString& path) override;
  bool hasDefaultApplication(const QString& path) const override {
    return values_.filesWithApplication.contains(path);
  }
  // Recorded as "openInDefaultApplication" with the path; true for the files with an application,
  // which a test may later fail with setValues. For the others the preview's failure is set.
  bool openInDefaultApplication(const QString& path) override;
  void revealFile(const QString& path) override;
  void saveFileAs(const QString& path) override;
  QStringList selectedFiles() const override { return values_.selectedFiles; }
  QStringList packageFiles() const override { return values_.packageFiles; }
  QString wirelessReceiveCode() const override { return values_.wirelessReceiveCode; }
  QString cableReceiveCode() const override { return values_.cableReceiveCode; }
  bool stopping() const override { return values_.stopping; }
  bool wirelessRestoreFailed() const override { return values_.wirelessRestoreFailed; }
  QString activeMethod() const override { return values_.activeMethod; }
  QString activeDirection() const override { return values_.activeDirection; }
  QString activeOutcome() const override { return values_.activeOutcome; }
  QStringList activeSourceFiles() const override { return values_.activeSourceFiles; }
  QDateTime activeStarted() const override { return values_.activeStarted; }
  QVariant transferProgress() const override;

  void setLaunchAtLogin(bool on) override;
  // Each sync is counted; while syncs are held, one waits until they are released.
  QCoro::Task<void> syncLocalState() override;
  // Counted apart from the requests: the window asks whenever the application becomes active.
  void readLaunchAtLogin() override { ++launchAtLoginReads_; }
  int launchAtLoginReads() const { return launchAtLoginReads_; }
  int syncsStarted() const { return syncsStarted_; }
  void holdSyncs(bool held);

  // The actions that only ask the model for something are recorded, in order, as "name" or
  // "name argument" ("send Cable", "copyCode TD1C.…"), for the views' tests.
  const QStringList& requests() const { return requests_; }
  void chooseFiles() override { record(QStringLiteral("chooseFiles")); }
  void removeSelectedFile(const QString& path) override;
  void pasteCode() override { record(QStringLiteral("pasteCode")); }
  void send(const QString& method) override { record(QStringLiteral("send"), method); }
  void stopOperation() override;
  void createPairingCode(const QString& method) override;
  void copyCode(const QString& code) override { record(QStringLiteral("copyCode"), code); }
  void collect(const QString& method) override { record(QStringLiteral("collect"), method); }
  void retryRestore() override { record(QStringLiteral("retryRestore")); }
  void revealPackages() override { record(QStringLiteral("revealPackages")); }
  // Recorded as "revealFiles" with the paths joined by "|".
  void revealFiles(const QStringList& paths) override {
    record(QStringLiteral("revealFiles"), paths.join(QLatin1Char('|')));
  }
  void finishTransfer() override;
  void disconnectPeer() override { record(QStringLiteral("disconnectPeer")); }

  // Receiver-check calls wait until the test answers them: "link CODE" or "check CODE", oldest
  // first.
  QCoro::Task<void> linkPeer(QString code) override;
  QCoro::Task<void> checkPeer(QString code) override;
  QStringList peerCalls() const;
  // Ends the waiting "check" calls as failed, as a stopped check ends.
  void stopPeerCheck() override;
  int peerCheckStops() const { return peerCheckStops_; }
  // Ends the call at `index` of peerCalls(); a failed one throws to its caller.
  void answerPeerCall(int index, bool succeeded);

 signals:
  void peerCallsChanged();

 private:
  struct PeerCall {
    QString text;
    std::shared_ptr<QPromise<bool>> answer;
  };

  void record(const QString& name, const QString& argument = QString());
  QCoro::Task<void> peerCall(QString text);

  Values values_;
  // The snapshot of values_.transferProgress, made when the map changes.
  screens::SharedProgress progress_;
  // values_.restoredFiles as rows, for QML.
  controller::TransferFileListModel* restored_;
  QStringList requests_;
  QList<PeerCall> peerCalls_;
  int syncsStarted_ = 0;
  int peerCheckStops_ = 0;
  int launchAtLoginReads_ = 0;
  bool syncsHeld_ = false;
  std::shared_ptr<QPromise<void>> syncRelease_;
};

}  // namespace tindrel::app
