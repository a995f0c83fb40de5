/*
 * Keeps the shell's whole state in one plain struct and answers the read side of the interface
 * straight from it. To change something, a caller copies values(), edits the copy and hands it to
 * setValues; the overridden setters take the same path. The properties share one notify signal, so
 * several fields changed in one call reach the bindings together.
 */
#pragma once

#include <QString>

#include "app/TransferPort.h"

namespace tindrel::app {

// A TransferPort that holds its values as given: the shell's state for tests and screenshots, and
// the idle model the window shows until the transfer model backs it.
class PlainTransferPort final : public TransferPort {
  Q_OBJECT

 public:
  // The defaults describe an idle port: no transfer, no notice, local network mode on and wireless
  // receiving held back by wirelessRequiresPlan.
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
    QStringList restoredFiles;
    QList<controller::MacTransferRecord> records;
    bool launchAtLogin = false;
    QString loginError;

    // Compares member by member, so a field added above takes part in change detection by itself.
    // Its type needs an operator== of its own, or this one is deleted and setValues no longer
    // compiles.
    friend bool operator==(const Values&, const Values&) = default;
  };

  explicit PlainTransferPort(QObject* parent = nullptr);

  // Refers to the live state, which a later setValues alters under the caller; copy it before
  // editing or to keep an old state.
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
  QStringList restoredFiles() const override { return values_.restoredFiles; }
  QList<controller::MacTransferRecord> records() const override { return values_.records; }
  bool launchAtLogin() const override { return values_.launchAtLogin; }
  QString loginError() const override { return values_.loginError; }

  void clearNotice() override;
  void setSendCode(const QString& code) override;
  void setWirelessReceive(bool on) override;
  void closePreview() override;
  void openFile(const QString& path) override;
  void revealFile(const QString& path) override;
  void saveFileAs(const QString& path) override;
  void setLaunchAtLogin(bool on) override;
  // Nothing to poll here: the values change only through setValues. The override is still needed,
  // or the class would be abstract.
  void syncLocalState() override {}

 private:
  // Written only in setValues, so no change skips the comparison or the signal.
  Values values_;
};

}  // namespace tindrel::app
