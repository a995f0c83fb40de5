#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QList>
#include <QStringList>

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
  // Paths of the files received or restored from packages, newest last.
  Q_PROPERTY(QStringList restoredFiles READ restoredFiles NOTIFY stateChanged)
  Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY stateChanged)
  // Empty when the last change of the sign-in entry succeeded.
  Q_PROPERTY(QString loginError READ loginError NOTIFY stateChanged)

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
  virtual QStringList restoredFiles() const = 0;
  // The activity history, newest first.
  virtual QList<controller::MacTransferRecord> records() const = 0;
  virtual bool launchAtLogin() const = 0;
  virtual QString loginError() const = 0;

  Q_INVOKABLE virtual void clearNotice() = 0;
  Q_INVOKABLE virtual void setSendCode(const QString& code) = 0;
  Q_INVOKABLE virtual void setWirelessReceive(bool on) = 0;
  Q_INVOKABLE virtual void closePreview() = 0;
  Q_INVOKABLE virtual void openFile(const QString& path) = 0;
  Q_INVOKABLE virtual void revealFile(const QString& path) = 0;
  Q_INVOKABLE virtual void saveFileAs(const QString& path) = 0;
  Q_INVOKABLE virtual void setLaunchAtLogin(bool on) = 0;
  // The window's one-second poll of the local-network state.
  virtual void syncLocalState() = 0;

 signals:
  void stateChanged();
};

}  // namespace tindrel::app
