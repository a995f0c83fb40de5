#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractItemModel>
#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include "controller/MacTransferRecord.h"

namespace tindrel::app {

// What the shell reads of the transfer model and the few calls it makes on it. The window, the
// sidebar, the tray and the pages bind to this, so the shell stands on its own and can be shown
// in any state; the application backs it by the transfer model.
//
// Lives on the GUI thread. `stateChanged` fires once per change of any of the values, never
// without one.
class TransferPort : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the application")
  Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
  Q_PROPERTY(bool activeTransfer READ hasActiveTransfer NOTIFY stateChanged)
  Q_PROPERTY(QString activeTransferId READ activeTransferId NOTIFY stateChanged)
  Q_PROPERTY(bool hasNotice READ hasNotice NOTIFY stateChanged)
  Q_PROPERTY(QString noticeText READ noticeText NOTIFY stateChanged)
  Q_PROPERTY(bool noticeIsError READ noticeIsError NOTIFY stateChanged)
  Q_PROPERTY(QString progressText READ progressText NOTIFY stateChanged)
  Q_PROPERTY(QString wirelessPeerCode READ wirelessPeerCode NOTIFY stateChanged)
  Q_PROPERTY(bool outgoingPIN READ outgoingPIN NOTIFY stateChanged)
  Q_PROPERTY(bool pinArmed READ pinArmed NOTIFY stateChanged)
  Q_PROPERTY(QString receiveStatus READ receiveStatus NOTIFY stateChanged)
  Q_PROPERTY(bool wirelessReceiveEnabled READ wirelessReceiveEnabled NOTIFY stateChanged)
  Q_PROPERTY(bool localNetworkMode READ localNetworkMode NOTIFY stateChanged)
  Q_PROPERTY(bool wirelessRequiresPlan READ wirelessRequiresPlan NOTIFY stateChanged)
  Q_PROPERTY(QString sendCode READ sendCode NOTIFY stateChanged)
  Q_PROPERTY(QString previewPath READ previewPath NOTIFY stateChanged)
  // The preview's file could not be opened in its default application.
  Q_PROPERTY(bool previewApplicationFailed READ previewApplicationFailed NOTIFY stateChanged)
  // The files received or restored from packages, newest last, as a list model (roles `localPath`,
  // `name`, ...; a `count` property). It announces its own changes: a list of hundreds of
  // thousands of files is neither copied nor handed to QML again on every change of state.
  Q_PROPERTY(QAbstractItemModel* restored READ restoredModel CONSTANT)
  // False while the history is still being read at start: until then an empty history says
  // nothing about past transfers.
  Q_PROPERTY(bool historyReady READ historyReady NOTIFY stateChanged)
  Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY stateChanged)
  // Empty when the last change of the sign-in entry succeeded.
  Q_PROPERTY(QString loginError READ loginError NOTIFY stateChanged)
  // Paths of the files chosen to send, in order.
  Q_PROPERTY(QStringList selectedFiles READ selectedFiles NOTIFY stateChanged)
  // Paths of the packages the last cable send wrote.
  Q_PROPERTY(QStringList packageFiles READ packageFiles NOTIFY stateChanged)
  // This computer's receive codes; empty when there is none.
  Q_PROPERTY(QString wirelessReceiveCode READ wirelessReceiveCode NOTIFY stateChanged)
  Q_PROPERTY(QString cableReceiveCode READ cableReceiveCode NOTIFY stateChanged)
  Q_PROPERTY(bool stopping READ stopping NOTIFY stateChanged)
  Q_PROPERTY(bool wirelessRestoreFailed READ wirelessRestoreFailed NOTIFY stateChanged)
  // The active transfer: "Wireless" or "Cable", "Send" or "Receive", its outcome ("" while it
  // runs, else "finished", "stopped", "failed"), the files it started with and when it started.
  Q_PROPERTY(QString activeMethod READ activeMethod NOTIFY stateChanged)
  Q_PROPERTY(QString activeDirection READ activeDirection NOTIFY stateChanged)
  Q_PROPERTY(QString activeOutcome READ activeOutcome NOTIFY stateChanged)
  Q_PROPERTY(QStringList activeSourceFiles READ activeSourceFiles NOTIFY stateChanged)
  Q_PROPERTY(QDateTime activeStarted READ activeStarted NOTIFY stateChanged)
  // The newest progress snapshot of the shown transfer, as the active-transfer screen reads it
  // (screens::progressValue: shared, so a snapshot of thousands of files is not copied on its
  // way); a null one when there is none. Announced on its own signal, so a stream of snapshots
  // does not re-evaluate everything else that binds to the port.
  Q_PROPERTY(QVariant transferProgress READ transferProgress NOTIFY transferProgressChanged)

 public:
  using QObject::QObject;

  virtual bool busy() const = 0;
  virtual bool hasActiveTransfer() const = 0;
  virtual QString activeTransferId() const = 0;
  virtual bool hasNotice() const = 0;
  virtual QString noticeText() const = 0;
  virtual bool noticeIsError() const = 0;
  virtual QString progressText() const = 0;
  virtual QString wirelessPeerCode() const = 0;
  virtual bool outgoingPIN() const = 0;
  virtual bool pinArmed() const = 0;
  virtual QString receiveStatus() const = 0;
  virtual bool wirelessReceiveEnabled() const = 0;
  virtual bool localNetworkMode() const = 0;
  virtual bool wirelessRequiresPlan() const = 0;
  virtual QString sendCode() const = 0;
  virtual QString previewPath() const = 0;
  virtual bool previewApplicationFailed() const = 0;
  // Paths of the restored files, newest last; a copy for callers in C++, never read by QML.
  virtual QStringList restoredFiles() const = 0;
  virtual QAbstractItemModel* restoredModel() const = 0;
  // The activity history, newest first.
  virtual QList<controller::MacTransferRecord> records() const = 0;
  virtual bool historyReady() const { return true; }
  virtual bool launchAtLogin() const = 0;
  virtual QString loginError() const = 0;
  virtual QStringList selectedFiles() const = 0;
  virtual QStringList packageFiles() const = 0;
  virtual QString wirelessReceiveCode() const = 0;
  virtual QString cableReceiveCode() const = 0;
  virtual bool stopping() const = 0;
  virtual bool wirelessRestoreFailed() const = 0;
  virtual QString activeMethod() const = 0;
  virtual QString activeDirection() const = 0;
  virtual QString activeOutcome() const = 0;
  virtual QStringList activeSourceFiles() const = 0;
  virtual QDateTime activeStarted() const = 0;
  virtual QVariant transferProgress() const = 0;

  Q_INVOKABLE virtual void clearNotice() = 0;
  Q_INVOKABLE virtual void setSendCode(const QString& code) = 0;
  Q_INVOKABLE virtual void setWirelessReceive(bool on) = 0;
  Q_INVOKABLE virtual void closePreview() = 0;
  Q_INVOKABLE virtual void openFile(const QString& path) = 0;
  // Whether an application of the desktop opens the file's type: the preview offers "Open with
  // Default Application" only then.
  Q_INVOKABLE virtual bool hasDefaultApplication(const QString& path) const = 0;
  // Opens the file in its type's application, whatever the type; false when nothing started.
  // Then, or when the application fails after it started, previewApplicationFailed turns true.
  Q_INVOKABLE virtual bool openInDefaultApplication(const QString& path) = 0;
  Q_INVOKABLE virtual void revealFile(const QString& path) = 0;
  // Shows the files that still exist, all together, in the file manager.
  Q_INVOKABLE virtual void revealFiles(const QStringList& paths) = 0;
  Q_INVOKABLE virtual void saveFileAs(const QString& path) = 0;
  Q_INVOKABLE virtual void setLaunchAtLogin(bool on) = 0;
  // The window's one-second poll of the local-network state; the window awaits each before the
  // next, so a stalled read never piles up others behind it.
  virtual QCoro::Task<void> syncLocalState() = 0;
  // Reads the start-at-sign-in entry again (the user may have changed it outside the app).
  virtual void readLaunchAtLogin() = 0;

  // ---- the Transfer page and the active-transfer screen
  // Asks for files to send; a choice replaces the selection.
  Q_INVOKABLE virtual void chooseFiles() = 0;
  // Takes every file with this path out of the selection, keeping the others' order.
  Q_INVOKABLE virtual void removeSelectedFile(const QString& path) = 0;
  // Fills the send code from the clipboard.
  Q_INVOKABLE virtual void pasteCode() = 0;
  // Sends the selection to the send code with "Wireless" or "Cable".
  Q_INVOKABLE virtual void send(const QString& method) = 0;
  // Stops the running operation, once.
  Q_INVOKABLE virtual void stopOperation() = 0;
  // A new receive code for "Wireless" or "Cable".
  Q_INVOKABLE virtual void createPairingCode(const QString& method) = 0;
  Q_INVOKABLE virtual void copyCode(const QString& code) = 0;
  // Collects files for the receive card: opens cable packages, or checks for wireless files.
  Q_INVOKABLE virtual void collect(const QString& method) = 0;
  // Checks for wireless files again after a failed restore.
  Q_INVOKABLE virtual void retryRestore() = 0;
  // Shows the last cable send's packages in the file manager.
  Q_INVOKABLE virtual void revealPackages() = 0;
  // The active-transfer screen's Done.
  Q_INVOKABLE virtual void finishTransfer() = 0;
  // Ends the local-network link.
  Q_INVOKABLE virtual void disconnectPeer() = 0;
  // The receiver check of a typed local-network code: links the two devices, or asks the
  // receiver whether it holds the code's token. Each throws when it did not succeed.
  virtual QCoro::Task<void> linkPeer(QString code) = 0;
  virtual QCoro::Task<void> checkPeer(QString code) = 0;
  // Stops the running check, whose answer nobody waits for any more, so it gives its thread
  // back; a running link goes on.
  virtual void stopPeerCheck() = 0;

 signals:
  void stateChanged();
  void transferProgressChanged();
};

}  // namespace tindrel::app
